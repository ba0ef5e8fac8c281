// The model functions Modelica.Math.sin and Modelica.Math.asin that the sine
// models carry (their function_names rows are kvc::rot::mathSinFunction and
// mathAsinFunction). The equations call the standard sine directly; these
// are the model's own function unit.
//
// The definitions are here, not in a .cpp of this folder, because only the
// models that carry the functions may contain them: include this header in
// exactly one translation unit of such a model.
#ifndef KVC_MODELS_MODELICA_MATH_H
#define KVC_MODELS_MODELICA_MATH_H

#include <cmath>

#include "model_template.h"

// Each function takes the memory-pool mark on entry and restores it on return.
double _Modelica_Math_sin(double u) {
  kvc::PoolBracket bracket;
  return std::sin(u);
}

double _Modelica_Math_asin(double u) {
  kvc::PoolBracket bracket;
  return std::asin(u);
}

#endif
