// The DASSL integration step of the solver loop (methods "dassl" and
// "dassl2"): advances the model from timeValue by *h with the DDASRT
// integrator. start identifies the first step of a run, stop bounds the
// continuation after too much work, trigger forces a restart after an event.
// Returns 0 on success, 1 when the integration failed.
#ifndef KVC_DASSL_STEP_H
#define KVC_DASSL_STEP_H

#include "sim_int.h"

int dasrt_step(double* h, double& start, double& stop, bool& trigger);

// Iteration matrices PD = A - CJ*I for the integrator: from the model's
// analytic Jacobian (or, when the model has none, by differences), and by
// forward differences.
int Jacobian(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
             sim_int* ipar);
int Jacobian_num(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
                 sim_int* ipar);
// Forward-difference Jacobian of the state derivatives into matrix
// (column-major, element (j, i) = d der(x_j) / d x_i at j + i*n).
int JacA_num(double* t, double* y, double* matrix);
int dummy_Jacobian(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
                   sim_int* ipar);
int dummy_zeroCrossing(sim_int* neq, double* t, double* y, sim_int* ng, double* gout, double* rpar,
                       sim_int* ipar);
// Reports a negative integrator result on standard error; true when the
// integration may go on (-1, and -3 with the absolute tolerance lowered).
bool continue_MINE(sim_int* idid, double* atol, double* rtol);

// Integrator work data of the DASSL step (INFO, work arrays, result code).
extern sim_int info[15];
extern double* rwork;
extern sim_int lrw;
extern sim_int* iwork;
extern sim_int liw;
extern sim_int idid;

#endif
