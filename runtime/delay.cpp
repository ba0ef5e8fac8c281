// Buffers of the delay() operator. Model code appends the current argument
// of every delay() expression once per accepted point and reads the delayed
// value by bisection and linear interpolation over the stored entries.
#include "delay.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

double tStart = 0.0;
delayRing** delayStructure = nullptr;

namespace {

// Number of rings in delayStructure (the model's delay() expressions at the
// time of initDelay).
int ringCount = 0;

delayEntry& entryAt(delayRing* ring, int i) { return ring->buffer[(ring->first + i) % ring->capacity]; }

double interpolate(double ts, double ta, double va, double tb, double vb) {
  if (ts == ta) return va;
  if (ts == tb) return vb;
  // Two entries stored at the same time (the points before and after an
  // event): the value on the side of ts, never 0/0.
  if (tb == ta) return ts > ta ? vb : va;
  return ((ts - ta) * vb + va * (tb - ts)) / (tb - ta);
}

// The ring of exprNumber, or null (with a report) when the number does not
// name one of the model's delay() expressions.
delayRing* ringOf(const char* who, int exprNumber) {
  if (exprNumber < 0 || exprNumber >= numDelayExpressionIndex || exprNumber >= ringCount ||
      delayStructure == nullptr) {
    fprintf(stderr, "%s: Invalid expression number %d.\n", who, exprNumber);
    return nullptr;
  }
  return delayStructure[exprNumber];
}

}  // namespace

void initDelay(double startTime) {
  deinitDelay();
  tStart = startTime;
  if (sim_verbose) fprintf(stderr, "initDelay called with startTime = %f\n", startTime);
  const int n = numDelayExpressionIndex > 0 ? numDelayExpressionIndex : 0;
  if (n == 0) return;
  delayStructure = static_cast<delayRing**>(calloc(static_cast<size_t>(n), sizeof(delayRing*)));
  bool ok = delayStructure != nullptr;
  for (int i = 0; ok && i < n; ++i) {
    delayRing* ring = static_cast<delayRing*>(calloc(1, sizeof(delayRing)));
    if (ring != nullptr)
      ring->buffer = static_cast<delayEntry*>(calloc(kDelayInitialCapacity, sizeof(delayEntry)));
    if (ring == nullptr || ring->buffer == nullptr) {
      free(ring);
      ok = false;
      break;
    }
    ring->capacity = kDelayInitialCapacity;
    delayStructure[i] = ring;
    ringCount = i + 1;
  }
  if (!ok) {
    deinitDelay();
    throw TerminateSimulationException(startTime, "initDelay: could not allocate the delay buffers.\n");
  }
}

void deinitDelay() {
  if (delayStructure != nullptr) {
    for (int i = 0; i < ringCount; ++i) {
      if (delayStructure[i] != nullptr) free(delayStructure[i]->buffer);
      free(delayStructure[i]);
    }
    free(delayStructure);
  }
  delayStructure = nullptr;
  ringCount = 0;
}

void storeDelayedExpression(int exprNumber, double exprValue) {
  const double t = globalData->timeValue;
  if (exprNumber < 0) {
    fprintf(stderr, "storeDelayedExpression: Invalid expression number %d.\n", exprNumber);
    return;
  }
  if (t < tStart) {
    fprintf(stderr, "storeDelayedExpression: Time is smaller than starting time. Value ignored.\n");
    return;
  }
  delayRing* ring = ringOf("storeDelayedExpression", exprNumber);
  if (ring == nullptr) return;

  if (ring->count + 1 > ring->capacity) {
    // Full: twice the storage, entries moved to slots 0 .. count-1 in order.
    delayEntry* grown = nullptr;
    if (ring->capacity <= INT_MAX / 2)
      grown = static_cast<delayEntry*>(malloc(2 * static_cast<size_t>(ring->capacity) * sizeof(delayEntry)));
    if (grown == nullptr) {
      throw TerminateSimulationException(
          t, "storeDelayedExpression: could not enlarge the buffer of delay expression " +
                 std::to_string(exprNumber) + ".\n");
    }
    for (int i = 0; i < ring->count; ++i) grown[i] = entryAt(ring, i);
    free(ring->buffer);
    ring->buffer = grown;
    ring->capacity *= 2;
    ring->first = 0;
  }
  delayEntry& slot = ring->buffer[(ring->first + ring->count) % ring->capacity];
  slot.time = t;
  slot.value = exprValue;
  ring->count += 1;
}

double delayImpl(int exprNumber, double exprValue, double time, double delayTime, double delayMax) {
  delayRing* ring = ringOf("delayImpl", exprNumber);
  if (ring == nullptr) return exprValue;
  if (time < tStart) {
    fprintf(stderr, "delayImpl: Entered at time < starting time.\n");
    return exprValue;
  }
  if (delayTime < 0) throw TerminateSimulationException(globalData->timeValue, "Negative delay requested.\n");
  if (ring->count == 0) return exprValue;
  if (time <= tStart + delayTime) return entryAt(ring, 0).value;

  const double ts = time - delayTime;
  const delayEntry& newest = entryAt(ring, ring->count - 1);
  if (newest.time < ts) return interpolate(ts, newest.time, newest.value, time, exprValue);

  int lo = 0, hi = ring->count, mid;
  do {
    mid = (lo + hi) / 2;
    if (entryAt(ring, mid).time <= ts)
      lo = mid;
    else
      hi = mid;
  } while (!(entryAt(ring, mid).time == ts || lo + 1 >= hi));
  const int i = lo;

  double result;
  if (i == ring->count - 1) {
    result = entryAt(ring, i).value;
  } else {
    const delayEntry& a = entryAt(ring, i);
    const delayEntry& b = entryAt(ring, i + 1);
    result = interpolate(ts, a.time, a.value, b.time, b.value);
  }
  if (delayTime == delayMax && i > 0) {
    // Entries older than i-1 can no longer be asked for.
    ring->first = (ring->first + i - 1) % ring->capacity;
    ring->count -= i - 1;
  }
  return result;
}
