// Calculation of the start values that the model leaves free (states and
// parameters whose init_fixed mark is 0): the sum of squared initial
// residuals is minimised with the Nelder-Mead simplex ("simplex", the
// default) or NEWUOA ("newuoa").
#ifndef KVC_INITIALIZATION_H
#define KVC_INITIALIZATION_H

#include "sim_int.h"

// Computes the free start values with the named method (null: "simplex").
// 0 done (also when a residual remains), -1 error.
int initialize(const char* method);

// 0 when initialize(method) would accept the method (or never use it: the
// model leaves no start value free); else 1 after the same message that
// initialize gives. Lets the driver refuse the run before it starts.
int refuseStartValueMethod(const char* method);

// The objective: scatters z into the free values, evaluates the model and
// stores the sum of squared initial residuals in *f. n is not read.
int leastSquare(sim_int* n, double* z, double* f);
// The same with the discrete event iteration in place of the plain
// evaluation.
int leastSquare2(sim_int* n, double* z, double* f);

// The discrete iteration of the initialisation: the model is evaluated
// again (functionDAE) while a discrete variable changed or a reinit fired
// (needToIterate), at most kMaxEventIterations times, then the run ends
// as inconsistent. Each pass looks for SIGINT, SIGTERM and SIGHUP first.
void initialDiscreteIteration(int& needToIterate);

int simplex_initialization(sim_int& n, double* z);
int newuoa_initialization(sim_int& n, double* z);
// Reports a residual left after the minimisation; always 0.
int reportResidualValue(double f);

#endif
