// Buffers of the delay() operator: per delay() expression of the model a
// growing ring of (time, value) entries, appended once per accepted point
// and searched by bisection for the delayed value.
#ifndef KVC_DELAY_H
#define KVC_DELAY_H

#include "simulation_runtime.h"

struct delayEntry {
  double time;
  double value;
};

// The entries in use are the count slots from first on, wrapping at
// capacity, oldest first.
struct delayRing {
  delayEntry* buffer;
  int first;
  int count;
  int capacity;
};

const int kDelayInitialCapacity = 1024;

extern double tStart;                   // start time of the run
extern delayRing** delayStructure;      // one ring per delay() expression

// storeDelayedExpression and delayImpl are declared in model_interface.h;
// initDelay and deinitDelay in simulation_runtime.h.

#endif
