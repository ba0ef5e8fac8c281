// The model module template. A model module is its tables and equations:
// it defines the model globals of model_interface.h (names, tables, byte
// tables, constants) and one kvc_model_definition record named kvc_model with
// its sizes and equation bodies. The runtime's model_template.cpp implements
// every entry point of model_interface.h from that record, adding what all
// modules share: the memory-pool bracket, the inUpdate handling, the residual
// wrappers, the zero-crossing formula, name look-up by address, the record
// allocation and the linear model frame.
//
// Equations that several entry points evaluate with different relation and
// division flavours are written once, as a function template over one of the
// evaluation policies below (kvc::Live, kvc::Frozen, kvc::Storing,
// kvc::Plain), and instantiated per entry point.
#ifndef KVC_MODEL_TEMPLATE_H
#define KVC_MODEL_TEMPLATE_H

#include "model_interface.h"

// Sizes and equation bodies of one model. A null body does nothing (or
// returns 0). Bodies run inside the pool bracket the template adds, unless
// the comment says otherwise.
struct kvc_model_definition {
  // Source name used in the record's allocation checks.
  const char* assertSource;

  sim_int nStates, nAlgebraic, nParameters, nInputVars, nOutputVars;
  sim_int nFunctions, nEquations, nProfileBlocks, nZeroCrossings, nJacobianVars;
  sim_int nInitialResiduals, nHelpVars, nRawSamples;
  sim_int nIntAlgebraic, nIntParameters;
  sim_int nBoolAlgebraic, nBoolParameters;
  sim_int nStringAlgebraic, nStringParameters;

  void (*ode)();               // functionODE: live relations, guarded divisions
  void (*odeFrozen)();         // functionODE_new: relations from backuprelations, unguarded
  void (*algebraics)();        // functionAlgebraics
  void (*aliases)();           // functionAliasEquations
  void (*daeOutput)();         // functionDAE_output
  void (*daeOutput2)();        // functionDAE_output2
  // functionDAE body: *needToIterate is already 0 and inUpdate set by the
  // template; the body stores the zero-crossing relations into
  // backuprelations and sets *needToIterate = 1 when a reinit fired.
  void (*dae)(int* needToIterate);
  void (*updateDependents)();  // function_updateDependents body (inUpdate set by the template)
  void (*when)(int k);         // function_when
  void (*handleZeroCrossing)(sim_int i);
  int (*checkForDiscreteVarChanges)();  // not bracketed
  int (*checkForDiscreteChanges)();     // not bracketed
  // Raw zero-crossing functions F_i (Less, LessEq, Greater, GreaterEq or
  // Sample of the current values) into F[0 .. nZeroCrossings-1]. With
  // relationsOnly set, the entries of sample() crossings are left untouched.
  void (*zeroCrossings)(double* F, int relationsOnly);
  void (*sampleInit)();        // not bracketed
  void (*updateSample)();
  void (*storeDelayed)();
  int (*initialFunction)();    // not bracketed; prints the start values when verbose
  void (*initialResidual)();
  int (*boundParameters)();
  int (*checkForAsserts)();    // not bracketed
  void (*jacA)(double* jac);
  void (*jacB)(double* jac);
  void (*jacC)(double* jac);
  void (*jacD)(double* jac);
  void (*externalObjectConstructors)(sim_DATA* data);  // not bracketed
  // What a step leaves alone (stepHeldValues); null when not declared.
  const kvc_heldValues* heldValues;
};

extern const kvc_model_definition kvc_model;

// The name and value tables of a model module and the count of the record
// each belongs to: a table has one row for each variable (equation,
// function, profile block) of its count, and one placeholder row when the
// count is 0. X(table, count, text) with the count an expression of the
// record m and text the count as the module writes it.
#define KVC_MODEL_TABLES(X)                                                              \
  X(state_names, m.nStates, "nStates")                                                   \
  X(derivative_names, m.nStates, "nStates")                                              \
  X(algvars_names, m.nAlgebraic, "nAlgebraic")                                           \
  X(param_names, m.nParameters, "nParameters")                                           \
  X(int_alg_names, m.nIntAlgebraic, "nIntAlgebraic")                                     \
  X(int_param_names, m.nIntParameters, "nIntParameters")                                 \
  X(bool_alg_names, m.nBoolAlgebraic, "nBoolAlgebraic")                                  \
  X(bool_param_names, m.nBoolParameters, "nBoolParameters")                              \
  X(string_alg_names, m.nStringAlgebraic, "nStringAlgebraic")                            \
  X(string_param_names, m.nStringParameters, "nStringParameters")                        \
  X(jacobian_names, m.nJacobianVars, "nJacobianVars")                                    \
  X(function_names, m.nFunctions, "nFunctions")                                          \
  X(equation_info, m.nEquations, "nEquations")                                           \
  X(kvc_equationInfo_reverse_prof_index, m.nProfileBlocks, "nProfileBlocks")             \
  X(var_attr,                                                                            \
    m.nStates + m.nAlgebraic + m.nIntAlgebraic + m.nBoolAlgebraic + m.nParameters +      \
        m.nIntParameters + m.nBoolParameters,                                            \
    "nStates + nAlgebraic + nIntAlgebraic + nBoolAlgebraic + nParameters + "             \
    "nIntParameters + nBoolParameters")                                                  \
  X(init_fixed,                                                                          \
    2 * m.nStates + m.nAlgebraic + m.nIntAlgebraic + m.nBoolAlgebraic + m.nParameters +  \
        m.nIntParameters + m.nBoolParameters,                                            \
    "2 * nStates + nAlgebraic + nIntAlgebraic + nBoolAlgebraic + nParameters + "         \
    "nIntParameters + nBoolParameters")

// The rows of each table of KVC_MODEL_TABLES, in that order, as the
// compiler of the module saw them (-1 where the module does not define the
// table). The build compiles model_table_check.h after every model module
// (cmake/KvcTargets.cmake), which defines them and, where the module's
// record is made by a constexpr makeModel(), stops the compilation when a
// table's rows differ from its count; the template checks them again at
// start-up (kvc::checkModelTables).
extern const sim_int kvc_model_table_rows[];

// The placeholder row of an empty name table: id -1, empty name and
// comment, the placeholder source position.
#define KVC_DUMMY_SOURCE_INFO {"", -1, -1, -1, -1, 1}
#define KVC_PLACEHOLDER_VAR {-1, "", "", KVC_DUMMY_SOURCE_INFO}
#define KVC_PLACEHOLDER_FUNCTION {-1, "", KVC_DUMMY_SOURCE_INFO}

namespace kvc {

// The module's record (same as globalData once setLocalData ran).
extern sim_DATA* localData;

// Whether every table of the module has the rows its count asks for (see
// KVC_MODEL_TABLES); writes one error line on standard error for each that
// does not.
bool checkModelTables();

// The rows a table needs for a count: one placeholder row for none.
constexpr sim_int neededRows(sim_int count) { return count > 0 ? count : 1; }

// Memory-pool bracket: takes the pool mark on construction and restores it
// on every way out. The mark is the pool's own current mark, valid by
// construction, so it is put back without the checks restore_memory_state
// makes on marks from elsewhere.
class PoolBracket {
 public:
  PoolBracket() : mark_(current_state) {}
  ~PoolBracket() { current_state = mark_; }
  PoolBracket(const PoolBracket&) = delete;
  PoolBracket& operator=(const PoolBracket&) = delete;

 private:
  memory_state mark_;
};

enum RelationKind { LT, LE, GT, GE };

// The two operands of a relation, as computed from the record's current
// pointers and time.
struct Operands {
  double a;
  double b;
};

inline bool plainRelation(RelationKind kind, double a, double b) {
  switch (kind) {
    case LT: return a < b;
    case LE: return a <= b;
    case GT: return a > b;
    default: return a >= b;
  }
}

// Evaluates the operands at the last and the last-but-one stored point (time
// and the states, derivative and algebraic pointers switched to the _old and
// _old2 copies, then restored) and returns d_old and d_old2.
void evaluateAtStoredPoints(Operands (*eval)(const void*), const void* ctx, double* dOld,
                            double* dOld2);

// Tie-broken relation: plain unless euler_in_use is 0 and inUpdate is 1;
// then decided by the sign of a - b, and an exact tie by the trend of a - b
// over the two stored points. operands() computes {a, b} from the record.
template <class F>
bool tieBroken(RelationKind kind, F operands) {
  Operands now = operands();
  if (euler_in_use == 1 || inUpdate == 0) return plainRelation(kind, now.a, now.b);
  double d = now.a - now.b;
  bool lower = (kind == LT || kind == LE);
  if (d < 0) return lower;
  if (d > 0) return !lower;
  if (now.a != now.b) return false;  // a NaN operand: false, and no tie
  double dOld = 0, dOld2 = 0;
  evaluateAtStoredPoints([](const void* c) { return (*static_cast<const F*>(c))(); }, &operands,
                         &dOld, &dOld2);
  return lower ? dOld <= dOld2 : dOld >= dOld2;
}

// Guarded division of model code: a / b, and a / division_error(b, msg) when
// b is exactly zero (a NaN divisor is not zero).
inline double guardedDiv(double a, double b, const char* msg) {
  return b != 0.0 || b != b ? a / b : a / division_error(b, msg);
}

// Evaluation policies. rel(i, kind, operands) evaluates zero-crossing
// relation i; div(a, b, msg) one division.

// functionODE, function_updateDependents, function_when: tie-broken
// relations, guarded divisions.
struct Live {
  template <class F>
  static bool rel(sim_int, RelationKind kind, F operands) { return tieBroken(kind, operands); }
  static double div(double a, double b, const char* msg) { return guardedDiv(a, b, msg); }
};

// functionODE_new: relations frozen at the last event evaluation, plain
// divisions.
struct Frozen {
  template <class F>
  static bool rel(sim_int i, RelationKind, F) { return backuprelations[i] != 0; }
  static double div(double a, double b, const char*) { return a / b; }
};

// functionDAE: each zero-crossing relation evaluated plainly and stored into
// backuprelations; guarded divisions.
struct Storing {
  template <class F>
  static bool rel(sim_int i, RelationKind kind, F operands) {
    Operands now = operands();
    bool v = plainRelation(kind, now.a, now.b);
    backuprelations[i] = v ? 1 : 0;
    return v;
  }
  static double div(double a, double b, const char* msg) { return guardedDiv(a, b, msg); }
};

// initial_residual and other places that compare the current values plainly.
struct Plain {
  template <class F>
  static bool rel(sim_int, RelationKind kind, F operands) {
    Operands now = operands();
    return plainRelation(kind, now.a, now.b);
  }
  static double div(double a, double b, const char* msg) { return guardedDiv(a, b, msg); }
};

// initial_function helper: prints "Setting variable start value: %s(start=%f)"
// when verbose. ident is the variable's identifier form ("$Pinertia1$Pw").
void reportStartValue(const char* ident, double value);

// checkForDiscreteChanges helper lines ("Discrete Var <name> : <pre> to <v>").
void reportDiscreteChange(const char* name, double preValue, double value);
void reportDiscreteChange(const char* name, sim_int preValue, sim_int value);
void reportDiscreteChange(const char* name, signed char preValue, signed char value);

}  // namespace kvc

#endif
