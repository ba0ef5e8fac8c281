// The one integer type of the system: every count, every Integer model
// variable and every integer argument of the solver library and of the model
// callbacks is a 32-bit signed integer (the published routines call it
// "long" or INTEGER; a C++ long is 64 bits on this platform).
#ifndef KVC_SIM_INT_H
#define KVC_SIM_INT_H

#include <stdint.h>

typedef int32_t sim_int;

#endif
