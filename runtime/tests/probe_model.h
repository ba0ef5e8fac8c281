// What the probe model's bodies record for the tests.
#ifndef KVC_PROBE_MODEL_H
#define KVC_PROBE_MODEL_H

#include "memory_pool.h"

// inUpdate as the last relation body saw it.
extern int probeInUpdateSeen;
// The pool marks inside the last derivative body.
extern memory_state probeMarkInside;

#endif
