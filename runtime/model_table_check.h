// The checks of a model module's tables, compiled right after the module in
// the same translation unit (the build compiles a file that includes the
// module and then this header, see kvc_model_library in
// cmake/KvcTargets.cmake), where the tables' lengths are known.
//
// It defines kvc_model_table_rows, the rows of each table, which the
// template compares with the record's counts at start-up. Where the module
// makes its record with a constexpr makeModel() (as the guide's example
// does), the compilation itself stops at a table whose rows differ from its
// count: the error names the table, its rows and the count, as in
//
//   In instantiation of 'struct kvc_table_check::rows_of_algvars_names<199>::against_count<200>':
//   error: static assertion failed: algvars_names needs one row for each of nAlgebraic ...
#ifndef KVC_MODEL_TABLE_CHECK_H
#define KVC_MODEL_TABLE_CHECK_H

#include <type_traits>

#include "model_template.h"

// A module without a makeModel() of its own finds this one, which no
// constant expression can call (nor anything else: it is never defined).
// A module's own makeModel() is not a template and is chosen before it.
template <class = void>
kvc_model_definition makeModel();

namespace kvc_table_check {

// The rows of a table of type Table: its length, or -1 when the module does
// not define it here (its type is then the declaration's, of unknown
// length; no table has length 0).
template <class Table>
constexpr sim_int rowsOf() {
  return std::extent<Table>::value > 0 ? static_cast<sim_int>(std::extent<Table>::value) : -1;
}

// The module's record as its makeModel() makes it, and whether a constant
// expression can make it (a template parameter that cannot be computed
// drops the first overload).
template <class Unused>
struct Record {
  static constexpr kvc_model_definition make() { return makeModel(); }
};

template <class R, int = (R::make(), 0)>
constexpr bool isConstant(int) {
  return true;
}

template <class R>
constexpr bool isConstant(...) {
  return false;
}

// One check a table: rows_of_<table><rows>::against_count<count>, whose
// instantiation shows both numbers when they differ.
#define KVC_TABLE_CHECK(table, count, text)                                                  \
  template <sim_int Rows>                                                                    \
  struct rows_of_##table {                                                                   \
    template <sim_int Count>                                                                 \
    struct against_count {                                                                   \
      static_assert(Rows < 0 || Rows == kvc::neededRows(Count),                              \
                    #table " needs one row for each of " text                                \
                           " (one placeholder row when that is 0): its rows and that count " \
                           "are the numbers in rows_of_" #table "<rows>::against_count<count>"); \
      static constexpr bool ok = true;                                                       \
    };                                                                                       \
  };
KVC_MODEL_TABLES(KVC_TABLE_CHECK)
#undef KVC_TABLE_CHECK

template <class R, bool = isConstant<R>(0)>
struct Tables {
  static constexpr bool checked = false;  // left to the check at start-up
};

template <class R>
struct Tables<R, true> {
  static constexpr kvc_model_definition m = R::make();
#define KVC_TABLE_CHECK(table, count, text) \
  rows_of_##table<rowsOf<decltype(::table)>()>::template against_count<(count)>::ok&&
  static constexpr bool checked = KVC_MODEL_TABLES(KVC_TABLE_CHECK) true;
#undef KVC_TABLE_CHECK
};

static_assert(Tables<Record<void>>::checked || !isConstant<Record<void>>(0),
              "the tables of the model module are checked");

}  // namespace kvc_table_check

extern const sim_int kvc_model_table_rows[] = {
#define KVC_TABLE_ROWS(table, count, text) kvc_table_check::rowsOf<decltype(::table)>(),
    KVC_MODEL_TABLES(KVC_TABLE_ROWS)
#undef KVC_TABLE_ROWS
};

#endif
