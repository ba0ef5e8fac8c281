// Test support: reading the CSV result files the runtime writes. The format
// is a header of quoted column names and one line of numbers per output
// point, every field (the last one too) followed by a comma:
//
//   "time","x","der(x)",
//   0,1,-1,
//
// The reader is strict so that a test reading a result also notices a
// malformed one: a header field that is not a quoted name, a line without
// its closing comma, a field that is not a whole number text, or a line
// with another number of fields than the header throws std::runtime_error
// (gtest reports the exception as the test's failure). Header-only.
#ifndef KVC_TESTS_SUPPORT_CSV_H
#define KVC_TESTS_SUPPORT_CSV_H

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace kvc {
namespace test {

// The fields of a line "a,b,c,": each field is the text before its comma.
// Throws when the line does not end with a comma.
inline std::vector<std::string> csvFields(const std::string& line) {
  if (line.empty() || line.back() != ',')
    throw std::runtime_error("CSV line without a closing comma: " + line);
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == ',') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  return fields;
}

// A parsed result: the column names (without their quotes) and one row of
// values per output point.
struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;

  // The index of a column; throws when there is none of that name.
  size_t col(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw std::runtime_error("no column " + name);
  }
  // The value of a column in a row.
  double at(size_t row, const std::string& name) const { return rows.at(row)[col(name)]; }
  // Every value of a column, in row order.
  std::vector<double> column(const std::string& name) const {
    const size_t c = col(name);
    std::vector<double> v;
    v.reserve(rows.size());
    for (const std::vector<double>& r : rows) v.push_back(r[c]);
    return v;
  }
  // The first row whose time (first column) is exactly t, or nullptr.
  const std::vector<double>* rowAtTime(double t) const {
    for (const std::vector<double>& r : rows)
      if (!r.empty() && r[0] == t) return &r;
    return nullptr;
  }
};

// Parses a result file's text. Names may hold commas: a name ends at the
// first quote that a comma follows (the writer does not escape names).
inline Csv parseCsv(const std::string& text) {
  Csv csv;
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) return csv;
  const std::string& h = lines[0];
  for (size_t pos = 0; pos < h.size();) {
    if (h[pos] != '"') throw std::runtime_error("bad CSV header: " + h);
    const size_t end = h.find("\",", pos + 1);
    if (end == std::string::npos) throw std::runtime_error("bad CSV header: " + h);
    csv.names.push_back(h.substr(pos + 1, end - pos - 1));
    pos = end + 2;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> row;
    for (const std::string& field : csvFields(lines[i])) {
      // The writer formats numbers in the C locale; test processes keep it.
      char* end = nullptr;
      const double v = std::strtod(field.c_str(), &end);
      if (field.empty() || end != field.c_str() + field.size())
        throw std::runtime_error("CSV line " + std::to_string(i) + ": not a number: '" + field + "'");
      row.push_back(v);
    }
    if (row.size() != csv.names.size())
      throw std::runtime_error("CSV line " + std::to_string(i) + " has " + std::to_string(row.size()) +
                               " fields, the header " + std::to_string(csv.names.size()));
    csv.rows.push_back(std::move(row));
  }
  return csv;
}

}  // namespace test
}  // namespace kvc

#endif
