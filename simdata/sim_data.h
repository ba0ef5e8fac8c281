// The model data record shared by the simulation runtime and the model
// module, and the record types of the model's static tables.
#ifndef KVC_SIM_DATA_H
#define KVC_SIM_DATA_H

#include "sim_int.h"

// A position in the model's source file.
typedef struct kvc_sourceInfo {
  const char* filename;
  sim_int startline;
  sim_int startcol;
  sim_int endline;
  sim_int endcol;
  int readonly; // 1 read-only, 0 writable
} kvc_sourceInfo;

// One variable of the model.
typedef struct kvc_varInfo {
  sim_int id;
  const char* name;
  const char* comment;
  kvc_sourceInfo info;
} kvc_varInfo;

// One model function.
typedef struct kvc_functionInfo {
  sim_int id;
  const char* name;
  kvc_sourceInfo info;
} kvc_functionInfo;

// One equation: refs points at the nRefs consecutive name-table rows of the
// variables the equation assigns.
typedef struct kvc_equationInfo {
  sim_int id;
  const char* name;
  sim_int nRefs;
  const kvc_varInfo* refs;
} kvc_equationInfo;

// One sample() call of the model, written by function_sampleInit.
typedef struct rawSampleExp {
  double start;
  double interval;
  sim_int helpVarIndex;
} rawSampleExp;

// One entry of the sorted table of sample instants.
typedef struct sampleTime {
  double time;
  sim_int helpVarIndex;
  int activated;
} sampleTime;

typedef struct sim_DATA_STRING {
  const char** algebraics;
  const char** parameters;
  sim_int nAlgebraic;
  sim_int nParameters;
} sim_DATA_STRING;

typedef struct sim_DATA_INT {
  sim_int* algebraics;
  sim_int* parameters;
  sim_int* algebraics_old;
  sim_int* algebraics_old2;
  char* algebraicsFilterOutput; // 0 written, anything else left out
  sim_int nAlgebraic;
  sim_int nParameters;
} sim_DATA_INT;

typedef struct sim_DATA_BOOL {
  signed char* algebraics;
  signed char* parameters;
  signed char* algebraics_old;
  signed char* algebraics_old2;
  char* algebraicsFilterOutput;
  sim_int nAlgebraic;
  sim_int nParameters;
} sim_DATA_BOOL;

// The record. Fields are in the documented declaration order.
typedef struct sim_DATA {
  double* states;
  double* statesDerivatives;
  double* algebraics;
  double* parameters;
  double* inputVars;
  double* outputVars;
  double* helpVars;
  double* initialResiduals;
  double* jacobianVars;

  char* statesFilterOutput;
  char* statesDerivativesFilterOutput;
  char* algebraicsFilterOutput;

  double* states_old;
  double* states_old2;
  double* statesDerivatives_old;
  double* statesDerivatives_old2;
  double* algebraics_old;
  double* algebraics_old2;
  double timeValue_old;
  double timeValue_old2;

  double stepSize;
  double* statesDerivativesBackup;
  const char* initFixed;
  int inInitialization;

  sim_int nStates;
  sim_int nAlgebraic;
  sim_int nParameters;
  sim_int nInputVars;
  sim_int nOutputVars;
  sim_int nFunctions;
  sim_int nEquations;
  sim_int nProfileBlocks;
  sim_int nZeroCrossings;
  sim_int nJacobianVars;
  sim_int nInitialResiduals;
  sim_int nHelpVars;

  sim_DATA_STRING stringVariables;
  sim_DATA_INT intVariables;
  sim_DATA_BOOL boolVariables;

  const char* modelName;
  const char* modelFilePrefix;

  const kvc_varInfo* statesNames;
  const kvc_varInfo* stateDerivativesNames;
  const kvc_varInfo* algebraicsNames;
  const kvc_varInfo* parametersNames;
  const kvc_varInfo* intAlgebraicsNames;
  const kvc_varInfo* intParametersNames;
  const kvc_varInfo* boolAlgebraicsNames;
  const kvc_varInfo* boolParametersNames;
  const kvc_varInfo* stringAlgebraicsNames;
  const kvc_varInfo* stringParametersNames;
  const kvc_varInfo* inputNames;
  const kvc_varInfo* outputNames;
  const kvc_varInfo* jacobianNames;
  const kvc_functionInfo* functionNames;
  const kvc_equationInfo* equationInfo;
  const sim_int* equationInfoReverseProfileIndex;

  double timeValue;
  double lastEmittedTime;
  int forceEmit;

  rawSampleExp* rawSampleExps;
  sim_int nRawSamples;
  sampleTime* sampleTimes;
  sim_int sampleTimeIndex;
  sim_int nSampleTimes;
} sim_DATA;

#endif
