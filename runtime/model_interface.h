// The contract between the simulation runtime and a model module: the entry
// points the runtime calls by name, the runtime globals that generated model
// code reads, and the runtime helpers it calls back.
//
// Every program links exactly one model module. The generic entry points
// (record allocation, name look-up, residual wrappers, zero-crossing formula,
// linear model frame) are implemented once by the runtime's model template
// (model_template.h / model_template.cpp); a model module supplies its tables
// and equation bodies through the definition record declared there.
#ifndef KVC_MODEL_INTERFACE_H
#define KVC_MODEL_INTERFACE_H

#include <string>

#include "sim_data.h"

// ---------------------------------------------------------------------------
// Model globals every model module defines.
extern const char* model_name;
extern const char* model_fileprefix;
extern const char* model_dir;
extern const char var_attr[];
extern const char init_fixed[];
extern const kvc_varInfo state_names[];
extern const kvc_varInfo derivative_names[];
extern const kvc_varInfo algvars_names[];
extern const kvc_varInfo param_names[];
extern const kvc_varInfo int_alg_names[];
extern const kvc_varInfo int_param_names[];
extern const kvc_varInfo bool_alg_names[];
extern const kvc_varInfo bool_param_names[];
extern const kvc_varInfo string_alg_names[];
extern const kvc_varInfo string_param_names[];
extern const kvc_varInfo jacobian_names[];
extern const kvc_functionInfo function_names[];
extern const kvc_equationInfo equation_info[];
extern const sim_int kvc_equationInfo_reverse_prof_index[];
extern const sim_int numDelayExpressionIndex;
extern const sim_int inline_work_states_ndims;
extern const sim_int measure_time_flag;
// The value of a model's measure_time_flag: 1 when the build asks for time
// measurement (the CMake option KVC_MEASURE_TIME), else 0.
#ifndef KVC_MEASURE_TIME_FLAG
#define KVC_MEASURE_TIME_FLAG 0
#endif

extern const char* _kvc_force_solver;

// Defined once by the runtime (not per model).
extern const char* version;  // "20110215"
extern double abstol;        // 1e-05
extern double reltol;        // 1e-05

// The values a step of the explicit methods leaves alone: the entries of the
// real, Integer and Boolean algebraics that functionODE_new,
// functionAlgebraics and functionAliasEquations do not compute (discrete
// variables changed only at events, values fixed before the run). Those
// three compute every derivative and every other entry from the states, the
// time, the parameters and these entries, each before they read it. The
// loop of the explicit methods then carries only these from one point to
// the next.
struct kvc_heldValues {
  const sim_int* reals;
  sim_int nReals;
  const sim_int* ints;
  sim_int nInts;
  const sim_int* bools;
  sim_int nBools;
};

// ---------------------------------------------------------------------------
// Entry points. All return 0 unless said otherwise.
sim_DATA* initializeDataStruc();
void deInitializeDataStruc(sim_DATA* data);
void setLocalData(sim_DATA* data);
void callExternalObjectConstructors(sim_DATA* data);

const char* getNameReal(double* p);
const char* getNameInt(sim_int* p);
const char* getNameBool(signed char* p);
const char* getNameString(const char** p);

int functionODE();
int functionODE_new();
int functionAlgebraics();
int functionAliasEquations();
// The model's held values (see kvc_heldValues), or null when it does not
// declare them.
const kvc_heldValues* stepHeldValues();
int functionDAE_output();
int functionDAE_output2();
int functionDAE(int* needToIterate);
int function_updateDependents();
int function_when(int k);
int handleZeroCrossing(sim_int i);
int checkForDiscreteVarChanges();
int checkForDiscreteChanges();
int function_zeroCrossing(sim_int* neq, double* t, double* y, sim_int* ng, double* gout, double* rpar,
                          sim_int* ipar);
int function_onlyZeroCrossings(double* gout, double* t);
int functionDAE_res(double* t, double* y, double* yd, double* delta, sim_int* ires, double* rpar,
                    sim_int* ipar);
int functionODE_residual(double* t, double* x, double* xd, double* delta, sim_int* ires, double* rpar,
                         sim_int* ipar);
int function_sampleInit();
int function_updateSample();
int function_storeDelayed();
int initial_function();
int initial_residual();
int bound_parameters();
int checkForAsserts();
int functionODE_inline();
int functionJacA(double* jac);
int functionJacB(double* jac);
int functionJacC(double* jac);
int functionJacD(double* jac);
int input_function();
int output_function();
int linear_model_frame(std::string& out, std::string A, std::string B, std::string C, std::string D,
                       std::string x0, std::string u0);

// ---------------------------------------------------------------------------
// Runtime globals read by generated model code.
extern sim_DATA* globalData;       // the model data of the process (driver)
extern int euler_in_use;           // 1 on every road of solver_main, 0 for "dasslold"
extern int inUpdate;               // relation tie-break switch, 1 only inside functionDAE/updateDependents
extern sim_int* zeroCrossingEnabled;  // per zero crossing the sign of its function, 0 unknown
extern char* backuprelations;      // relation values frozen by functionDAE
extern int sim_verbose;
extern int modelErrorCode;

// ---------------------------------------------------------------------------
// Runtime helpers called back by model code.

// Zero-crossing functions of relations and sample clocks.
double Less(double a, double b);
double LessEq(double a, double b);
double Greater(double a, double b);
double GreaterEq(double a, double b);
double Sample(double t, double start, double interval);

// Discrete-value functions; the argument is the variable's slot in the record.
void save(double& x);
void save(sim_int& x);
void save(signed char& x);
void save(const char*& x);
double pre(double& x);
sim_int pre(sim_int& x);
signed char pre(signed char& x);
const char* pre(const char*& x);
signed char edge(double& x);
signed char edge(sim_int& x);
signed char edge(signed char& x);
signed char change(double& x);
signed char change(sim_int& x);
signed char change(signed char& x);
signed char change(const char*& x);
void saveall();

// Sample clock of a sample() call: 1.0 at one of its instants, else 0.0.
double sample(double start, double interval, int helpVarIndex);
// Event queue of the legacy DASSL driver.
void AddEvent(sim_int id);

// delay() buffers.
void storeDelayedExpression(int exprNumber, double exprValue);
double delayImpl(int exprNumber, double exprValue, double time, double delayTime, double delayMax);

// Division guard: returns b; reports the first division by zero of the process.
double division_error(double b, const char* msg);

#include "memory_pool.h"

#endif
