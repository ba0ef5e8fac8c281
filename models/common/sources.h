// Signal values of the sources that drive the rotational test models (sine,
// step, pulse), in the exact order of operations the models evaluate them.
// Whether the source is still before its start time is a relation of the
// model (a zero crossing); the caller evaluates it with the flavour of its
// entry point and passes the result in.
#ifndef KVC_MODELS_SOURCES_H
#define KVC_MODELS_SOURCES_H

#include <cmath>

namespace kvc {
namespace rot {

// The sources' 2*pi, written as a decimal with 15 significant digits. It is
// not the double nearest to 2*pi, and the trajectories depend on that.
constexpr double kSourceTwoPi = 6.28318530717959;

// The sine term: 0 before the start time, else
// sin(((time - startTime) * freqHz) * 2pi + phase) * amplitude.
inline double sineTerm(bool beforeStart, double amplitude, double freqHz, double phase,
                       double startTime, double time) {
  if (beforeStart) return 0.0;
  return std::sin(((time - startTime) * freqHz) * kSourceTwoPi + phase) * amplitude;
}

// The sine source's output: offset + the sine term.
inline double sineValue(bool beforeStart, double offset, double amplitude, double freqHz,
                        double phase, double startTime, double time) {
  return offset + sineTerm(beforeStart, amplitude, freqHz, phase, startTime, time);
}

// The step source's output: offset + 0 before the start time, offset + height
// from it on.
inline double stepValue(bool beforeStart, double offset, double height) {
  return offset + (beforeStart ? 0.0 : height);
}

// The pulse source's output: offset + amplitude inside the pulse, offset + 0
// before the start time or once the pulse width of the current period has
// passed. Both relations are evaluated by the caller, in this order.
inline double pulseValue(bool beforeStart, bool pastWidth, double offset, double amplitude) {
  return offset + ((beforeStart || pastWidth) ? 0.0 : amplitude);
}

}  // namespace rot
}  // namespace kvc

#endif
