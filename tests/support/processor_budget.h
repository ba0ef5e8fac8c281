// Processor-time bounds of tests that check what a piece of work costs.
// The bounds are what a user's (optimised) build must meet. Under the
// address and undefined-behaviour sanitizers every instrumented instruction
// and allocation costs several times as much (the filter's compilation
// measured 4 to 8 times slower there on an idle machine, more under load),
// so a sanitizer build scales the bounds; it runs the same work to find
// memory faults, while the cost itself is checked by the optimised suite.
#ifndef KVC_TEST_PROCESSOR_BUDGET_H
#define KVC_TEST_PROCESSOR_BUDGET_H

namespace kvc {
namespace test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// A bound of `seconds` of processor time in an optimised build.
constexpr double processorBudget(double seconds) { return kSanitizedBuild ? 30 * seconds : seconds; }

}  // namespace test
}  // namespace kvc

#endif
