// Shared pieces of the test-only model modules: an empty name table holds
// its one placeholder row, and the constants no test model uses.
#ifndef KVC_TEST_MODEL_TABLES_H
#define KVC_TEST_MODEL_TABLES_H

#include "model_template.h"

#define KVC_TEST_EMPTY_NAMES(table) const kvc_varInfo table[] = {KVC_PLACEHOLDER_VAR}

// The name tables of a model with only Real variables: no Integer, Boolean
// or String variables and no Jacobian variables.
#define KVC_TEST_ONLY_REAL_NAMES()          \
  KVC_TEST_EMPTY_NAMES(int_alg_names);      \
  KVC_TEST_EMPTY_NAMES(int_param_names);    \
  KVC_TEST_EMPTY_NAMES(bool_alg_names);     \
  KVC_TEST_EMPTY_NAMES(bool_param_names);   \
  KVC_TEST_EMPTY_NAMES(string_alg_names);   \
  KVC_TEST_EMPTY_NAMES(string_param_names); \
  KVC_TEST_EMPTY_NAMES(jacobian_names)

// Source position of a test model's variable.
#define KVC_TEST_POS(file, line) \
  { file, line, 3, line, 40, 0 }

// The model constants shared by all test models except the delay count.
#define KVC_TEST_COMMON_CONSTANTS()                                  \
  const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION}; \
  const sim_int kvc_equationInfo_reverse_prof_index[] = {0};         \
  const sim_int inline_work_states_ndims = 0;                        \
  const sim_int measure_time_flag = 0;                               \
  const char* _kvc_force_solver = nullptr;                           \
  const char* model_dir = ""

#endif
