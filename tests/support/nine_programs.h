// Test support: the nine programs and the default init file each reads (the
// build copies the init files beside the programs into its bin folder).
#ifndef KVC_TESTS_SUPPORT_NINE_PROGRAMS_H
#define KVC_TESTS_SUPPORT_NINE_PROGRAMS_H

#include <ostream>

namespace kvc {
namespace test {

struct ProgramAndInit {
  const char* name;      // the program in bin/
  const char* initFile;  // its default init file, copied beside it by the build
};

// Test names show the program.
inline void PrintTo(const ProgramAndInit& p, std::ostream* os) { *os << p.name; }

constexpr ProgramAndInit kNinePrograms[] = {
    {"sim-variable-filter", "VariableFilter_init.txt"},
    {"sim-shaft", "TestModels.RotationalModels.SpringInertia.Shaft_init.txt"},
    {"sim-weak-axis", "TestModels.Vestrale.WeakAxis_init.txt"},
    {"sim-sine-torque-two-inertias",
     "TestModels.RotationalModels.SpringInertia.SineTorque2intertias_init.txt"},
    {"sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt"},
    {"sim-sine-accelerate", "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt"},
    {"sim-sine-speed", "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt"},
    {"sim-sine-torque", "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt"},
    {"sim-step-torque", "TestModels.RotationalModels.SpringInertia.StepTorque_init.txt"},
};

}  // namespace test
}  // namespace kvc

#endif
