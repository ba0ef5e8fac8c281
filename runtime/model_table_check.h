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
//
// A table declared with its length but a row left out (algvars_names[200]
// with 199 rows) has the right length and an empty last row. Where the
// module also defines its tables constexpr, the compiler reads the rows and
// stops at the first that names nothing; otherwise the program finds it at
// start-up (kvc::checkModelTables).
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

// The rows of a table that name nothing: a row left out of a table declared
// with its length (algvars_names[200] with 199 rows) is zero. Read here
// only where the compiler can read the table, that is where the module
// defines it constexpr; the program checks every table again at start-up.
constexpr bool emptyRow(const kvc_varInfo& row) { return row.name == nullptr || row.name[0] == '\0'; }
constexpr bool emptyRow(const kvc_functionInfo& row) {
  return row.name == nullptr || row.name[0] == '\0';
}
constexpr bool emptyRow(const kvc_equationInfo& row) {
  return row.name == nullptr || row.name[0] == '\0';
}
template <class Row>
constexpr bool emptyRow(const Row&) {
  return false;  // the value tables have no mark of a missing row
}

// The first of the first `count` rows of `table` that names nothing, or -1.
template <class Row, size_t N>
constexpr sim_int firstEmptyRow(const Row (&table)[N], sim_int count) {
  for (sim_int k = 0; k < count && k < static_cast<sim_int>(N); ++k)
    if (emptyRow(table[k])) return k;
  return -1;
}

// Whether the compiler can read the rows a probe looks at (the template
// parameter that cannot be computed drops the first overload), and the
// first empty one, or -1 where it cannot read them.
template <class Probe, sim_int = Probe::firstEmpty()>
constexpr bool readable(int) {
  return true;
}

template <class Probe>
constexpr bool readable(...) {
  return false;
}

template <class Probe>
constexpr sim_int firstEmptyOf() {
  if constexpr (readable<Probe>(0)) return Probe::firstEmpty();
  return -1;
}

// For each table of a known length, a probe of its rows, and one check:
// empty_row_of_<table><row>::in_table, whose instantiation shows the
// index (from 0) of the first empty row.
#define KVC_ROW_CHECK(table, count, text)                                                     \
  template <class R>                                                                          \
  struct named_rows_of_##table {                                                              \
    static constexpr sim_int firstEmpty() {                                                   \
      constexpr kvc_model_definition m = R::make();                                           \
      return firstEmptyRow(::table, (count));                                                 \
    }                                                                                         \
  };                                                                                          \
  template <sim_int Row>                                                                      \
  struct empty_row_of_##table {                                                               \
    struct in_table {                                                                         \
      static_assert(Row < 0, #table " has an empty row (no name) among its rows for " text    \
                             ": a row left out of a table declared with its length is "       \
                             "empty; its index (from 0) is the number in "                    \
                             "empty_row_of_" #table "<index>");                               \
      static constexpr bool ok = true;                                                        \
    };                                                                                        \
  };
KVC_MODEL_TABLES(KVC_ROW_CHECK)
#undef KVC_ROW_CHECK

// The rows of a table whose length is known here; -1 for one only declared.
template <class Probe, class Table>
constexpr sim_int firstEmptyIfKnown() {
  if constexpr (std::extent<Table>::value > 0) return firstEmptyOf<Probe>();
  return -1;
}

template <class R, bool = isConstant<R>(0)>
struct Tables {
  static constexpr bool checked = false;  // left to the check at start-up
  static constexpr bool named = false;
};

template <class R>
struct Tables<R, true> {
  static constexpr kvc_model_definition m = R::make();
#define KVC_TABLE_CHECK(table, count, text) \
  rows_of_##table<rowsOf<decltype(::table)>()>::template against_count<(count)>::ok&&
  static constexpr bool checked = KVC_MODEL_TABLES(KVC_TABLE_CHECK) true;
#undef KVC_TABLE_CHECK
#define KVC_ROW_CHECK(table, count, text)                                                 \
  empty_row_of_##table<firstEmptyIfKnown<named_rows_of_##table<R>, decltype(::table)>()>:: \
      in_table::ok&&
  static constexpr bool named = KVC_MODEL_TABLES(KVC_ROW_CHECK) true;
#undef KVC_ROW_CHECK
};

static_assert(Tables<Record<void>>::checked || !isConstant<Record<void>>(0),
              "the tables of the model module are checked");
static_assert(Tables<Record<void>>::named || !isConstant<Record<void>>(0),
              "the rows of the model module's tables are named");

}  // namespace kvc_table_check

extern const sim_int kvc_model_table_rows[] = {
#define KVC_TABLE_ROWS(table, count, text) kvc_table_check::rowsOf<decltype(::table)>(),
    KVC_MODEL_TABLES(KVC_TABLE_ROWS)
#undef KVC_TABLE_ROWS
};

#endif
