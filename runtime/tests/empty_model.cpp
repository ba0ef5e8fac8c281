// A test-only model module without states and algebraic variables: the
// record must still hold its state arrays, and the program refuses to run.
#include "model_template.h"

const char* model_name = "Empty";
const char* model_fileprefix = "Empty";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 0;
const char* _kvc_force_solver = nullptr;

// One element each, since C++ allows no arrays of length zero; the name tables below hold only a
// placeholder entry for the same reason.
const char var_attr[1] = {0};
const char init_fixed[1] = {0};
const kvc_varInfo state_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo derivative_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo algvars_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
// A single equation entry with id -1, an empty name and no further data.
const kvc_equationInfo equation_info[1] = {{-1, "", 0, nullptr}};
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};

namespace {
// The definition is value-initialised, so every count is zero and every function pointer is null;
// only assertSource is set.
kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Empty";
  return m;
}
}  // namespace

// Built during static initialisation, before any test runs.
const kvc_model_definition kvc_model = makeModel();
