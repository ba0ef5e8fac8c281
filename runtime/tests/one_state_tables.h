// The globals and tables of a test model module with one state x, its
// derivative der(x) and one equation, and nothing else; NAME (a string
// literal) is its model name, file prefix and source file stem; X_FIXED is
// the fixed mark of x's start value (0: the start-value search finds it).
// Expanded once, at namespace scope, in the module's source.
#ifndef KVC_RUNTIME_TESTS_ONE_STATE_TABLES_H
#define KVC_RUNTIME_TESTS_ONE_STATE_TABLES_H

#include "model_template.h"
#include "simulation_runtime.h"

#define KVC_ONE_STATE_MODEL_TABLES(NAME, X_FIXED)                                                   \
  const char* model_name = NAME;                                                                    \
  const char* model_fileprefix = NAME;                                                              \
  const char* model_dir = "";                                                                       \
  const sim_int numDelayExpressionIndex = 0;                                                        \
  const sim_int inline_work_states_ndims = 0;                                                       \
  const sim_int measure_time_flag = 0;                                                              \
  const char* _kvc_force_solver = nullptr;                                                          \
  const char var_attr[] = {0x01};                                                                   \
  const char init_fixed[] = {X_FIXED, 1};                                                           \
  const kvc_varInfo state_names[] = {{1000, "x", "", {NAME ".mo", 1, 1, 1, 5, 0}}};                 \
  const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", {NAME ".mo", 1, 1, 1, 5, 0}}};       \
  const kvc_varInfo algvars_names[] = {KVC_PLACEHOLDER_VAR};                                        \
  const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};                                          \
  const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};                                        \
  const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};                                      \
  const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};                                       \
  const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};                                     \
  const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};                                     \
  const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};                                   \
  const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};                                       \
  const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};                             \
  const kvc_equationInfo equation_info[] = {{1002, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}}; \
  const sim_int kvc_equationInfo_reverse_prof_index[1] = {0}

#endif
