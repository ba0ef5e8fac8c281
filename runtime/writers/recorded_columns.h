// The recorded columns of a run, resolved once from the filter marks: time,
// then the states, state derivatives, real, Integer and Boolean algebraics
// whose mark is 0, each group in index order. The marks do not change during
// a run, so writers resolve them when they are created and then only copy
// values.
#ifndef KVC_RECORDED_COLUMNS_H
#define KVC_RECORDED_COLUMNS_H

#include <vector>

#include "sim_data.h"

namespace kvc {

class RecordedColumns {
 public:
  RecordedColumns() = default;
  explicit RecordedColumns(const sim_DATA* data) { resolve(data); }

  // Reads the filter marks of data (nothing when data is null).
  void resolve(const sim_DATA* data);

  // 1 + the number of written variables.
  sim_int count() const { return count_; }

  // Writes the current point of data, count() values, into row.
  void fill(const sim_DATA* data, double* row) const;

  // Descriptions of the written variables (without time), in column order.
  void descriptions(const sim_DATA* data, std::vector<const kvc_varInfo*>& out) const;

 private:
  // Written variables of a group as runs of consecutive indices, so that a
  // group written whole is one block copy.
  struct Run {
    sim_int first;
    sim_int length;
  };
  std::vector<Run> states_, derivatives_, algebraics_, ints_, bools_;
  sim_int count_ = 1;
};

// The number of zero marks among the first n bytes of marks.
sim_int countZeroMarks(const char* marks, sim_int n);

}  // namespace kvc

#endif
