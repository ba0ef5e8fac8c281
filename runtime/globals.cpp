// Process-wide globals of the runtime that several modules and the model
// code share. They are defined here, in one place, so that every module can
// be linked and tested on its own.
#include "simulation_runtime.h"

// Driver.
sim_DATA* globalData = nullptr;
simulation_result* sim_result = nullptr;
int sim_verbose = 0;
int sim_noemit = 0;
int jac_flag = 0;
int num_jac_flag = 0;
bool interactiveSimuation = false;
int controlServerPortFlag = 0;
int modelErrorCode = 0;
int warningLevelAssert = 0;
int terminationAssert = 0;
int terminationTerminate = 0;
const char* version = "20110215";
double abstol = 1e-05;
double reltol = 1e-05;

// Source positions: the placeholder position of rows without one. Constant
// initialised, so TermInfo below can copy it during static initialisation.
const kvc_sourceInfo kvc_dummyFileInfo = {"", -1, -1, -1, -1, 1};
std::string TermMsg;
kvc_sourceInfo TermInfo = kvc_dummyFileInfo;

// Event data read by model code.
int euler_in_use = 0;
int inUpdate = 0;
sim_int* zeroCrossingEnabled = nullptr;
char* backuprelations = nullptr;
