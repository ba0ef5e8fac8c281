// Machine constants in the SLATEC calling convention.
#ifndef KVC_MACHINE_H
#define KVC_MACHINE_H

#include "sim_int.h"

#ifdef __cplusplus
extern "C" {
#endif

// Machine precision of double arithmetic, 2**-52, whatever I is. It is
// computed at every call by halving until 1 + u rounds to 1, so it equals
// LAPACK's dlamch_("P").
double d1mach_(sim_int* i);

// Integer machine constant I (1..16): 1 standard input unit 5, 2 standard
// output unit 6, 3 punch unit 7, 4 error-message unit 6, 5 bits per integer 32,
// 6 characters per integer (returns 1), 7 integer base 2, 8 integer digits 31,
// 9 largest integer, 10 floating base 2, 11 single digits 24, 12/13 single
// exponent range -125/128, 14 double digits 53, 15/16 double exponent range
// -1021/1024. An index outside 1..16 writes " I1MACH - I OUT OF BOUNDS" and the
// index on standard output and ends the process with a non-zero status.
sim_int i1mach_(sim_int* i);

#ifdef __cplusplus
}
#endif

#endif
