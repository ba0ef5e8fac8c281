// The caller's stop check of the DAE integrator (ddasrt_set_stop_check):
// polled before every internal step, it ends a call at the point reached
// without evaluating the model again, and a later call goes on exactly as
// if the integration had never been stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_ddasrt_support.h"

namespace {

using namespace ddasrt_test;

// The check's state: polls so far, the poll that answers "stop" (-1:
// never), the residual evaluations when it did.
long g_polls = 0;
long g_stopAt = -1;
long g_resAtStop = -1;
const Problem* g_problem = nullptr;

int stopAtPoll() {
  const long poll = g_polls++;
  if (poll != g_stopAt) return 0;
  g_resAtStop = g_problem->res_calls;
  return 1;
}

// Clears the check whatever way a test leaves.
struct CheckInstalled {
  CheckInstalled(const Problem& p, long stopAt) {
    g_polls = 0;
    g_stopAt = stopAt;
    g_resAtStop = -1;
    g_problem = &p;
    ddasrt_set_stop_check(stopAtPoll);
  }
  ~CheckInstalled() { ddasrt_set_stop_check(nullptr); }
};

enum class Integrator { Ddasrt, DdasrtWithRoot, Ddassl };

struct StopCase {
  const char* name;
  Integrator integrator;
  sim_int intermediateOutput;  // INFO(3)
  long stopAt;                 // the poll that stops, counted from 0 over all calls
  double stopsAfter;           // the case is about a stop beyond this time
};

// One return of the integrator.
struct Return {
  sim_int idid;
  double t;
  std::vector<double> y, yp;
};

// What a stopped call left.
struct Stop {
  bool happened = false;
  sim_int info1Before = -2, info1After = -2;
  double t = 0, tn = 0;
  std::vector<double> y;
  long resAtRequest = -1, resAtReturn = -1;
  sim_int steps = -1;
};

// y' = -y, y(0) = 1 (y = exp(-t)), with the constraint y - 0.5 (a root at
// ln 2) for the root-finding case.
const kvc_problems::Problem& decay() { return *kvc_problems::find_problem("decay"); }

Problem decayProblem(bool withRoot) {
  Problem p = adapt(decay());
  if (withRoot) {
    p.ng = 1;
    p.g = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
  }
  return p;
}

// Integrates to the outputs 0.5, 1, ..., 5, every return recorded. A
// stopped call is repeated (the check no longer stops) and not recorded.
std::vector<Return> integrate(const StopCase& c, long stopAt, Stop* stop, sim_int* totalSteps,
                              long* residuals) {
  Problem p = decayProblem(c.integrator == Integrator::DdasrtWithRoot);
  Integration in(p, 1e-7);
  decay().initial(in.y.data(), in.yp.data());
  in.info[2] = c.intermediateOutput;
  CheckInstalled check(p, stopAt);
  std::vector<Return> out;
  for (int k = 1; k <= 10; ++k) {
    const double tout = 0.5 * k;
    while (in.t < tout) {
      const sim_int info1 = in.info[0];
      if (c.integrator == Integrator::Ddassl) {
        sim_int n = p.neq;
        double toutArg = tout;
        ddassl_(res_tramp, &n, &in.t, in.y.data(), in.yp.data(), &toutArg, in.info, in.rtol.data(),
                in.atol.data(), &in.idid, in.rwork.data(), &in.lrw, in.iwork.data(), &in.liw,
                reinterpret_cast<double*>(&p), nullptr, nullptr);
      } else {
        in.call(tout);
      }
      if (in.idid == DDASRT_IDID_STOPPED) {
        EXPECT_FALSE(stop->happened) << "one stop only";
        stop->happened = true;
        stop->info1Before = info1;
        stop->info1After = in.info[0];
        stop->t = in.t;
        stop->tn = in.tn();
        stop->y = in.y;
        stop->resAtRequest = g_resAtStop;
        stop->resAtReturn = p.res_calls;
        stop->steps = in.nst();
        continue;
      }
      if (in.idid < 0) {
        ADD_FAILURE() << c.name << ": IDID " << in.idid << " at " << in.t;
        return out;
      }
      out.push_back({in.idid, in.t, in.y, in.yp});
      if (in.idid == 4) in.info[0] = 1;
    }
  }
  *totalSteps = in.nst();
  *residuals = p.res_calls;
  return out;
}

class StopCheck : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopCheck, StopsBetweenStepsAndGoesOnUnchanged) {
  const StopCase& c = GetParam();
  Stop none, stop;
  sim_int stepsPlain = 0, stepsStopped = 0;
  long resPlain = 0, resStopped = 0;
  const std::vector<Return> plain = integrate(c, -1, &none, &stepsPlain, &resPlain);
  const std::vector<Return> stopped = integrate(c, c.stopAt, &stop, &stepsStopped, &resStopped);
  ASSERT_FALSE(none.happened);
  ASSERT_TRUE(stop.happened) << "the run has fewer polls than " << c.stopAt;
  ASSERT_GT(stop.t, c.stopsAfter) << "the case stops elsewhere than it is meant to";

  // Not a single evaluation after the request: the check comes before a step.
  EXPECT_EQ(stop.resAtReturn, stop.resAtRequest);
  // The stopped call returns at the point reached, which it did not pass.
  EXPECT_EQ(stop.t, stop.tn);
  // INFO(1) as the steps left it: 1 once one was taken.
  EXPECT_EQ(stop.info1After, stop.steps > 0 ? 1 : stop.info1Before);
  if (c.stopAt == 0) {
    // Before the first step: nothing moved.
    EXPECT_EQ(stop.steps, 0);
    EXPECT_EQ(stop.t, 0.0);
    EXPECT_EQ(stop.y[0], 1.0);
  } else {
    EXPECT_GT(stop.steps, 0);
    // The solution there, exp(-t): the local tolerance is 1e-7, and the
    // global error of this contracting problem stays within ten times that.
    EXPECT_NEAR(stop.y[0], std::exp(-stop.t), 1e-6) << "at t = " << stop.t;
  }

  // Going on after the stop is the uninterrupted integration, bit for bit:
  // the integrator's state lives in its work arrays, not in Y or YPRIME.
  EXPECT_EQ(stepsStopped, stepsPlain);
  EXPECT_EQ(resStopped, resPlain);
  ASSERT_EQ(stopped.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE("return " + std::to_string(i));
    EXPECT_EQ(stopped[i].idid, plain[i].idid);
    EXPECT_EQ(std::memcmp(&stopped[i].t, &plain[i].t, sizeof(double)), 0) << stopped[i].t;
    EXPECT_EQ(std::memcmp(stopped[i].y.data(), plain[i].y.data(), sizeof(double) * plain[i].y.size()), 0);
    EXPECT_EQ(std::memcmp(stopped[i].yp.data(), plain[i].yp.data(), sizeof(double) * plain[i].yp.size()), 0);
  }
  if (c.integrator == Integrator::DdasrtWithRoot) {
    // The root at ln 2 is found once, stop or no stop.
    int roots = 0;
    for (const Return& r : stopped)
      if (r.idid == 4) {
        ++roots;
        EXPECT_NEAR(r.t, std::log(2.0), 1e-6);
      }
    EXPECT_EQ(roots, 1);
  }
}

// Stops before the first step, early and late (in the middle of an output
// interval, after output points were interpolated), with and without
// intermediate output, for both integrators and with a root before and
// after the stop.
INSTANTIATE_TEST_SUITE_P(
    Ddasrt, StopCheck,
    ::testing::Values(StopCase{"ddasrt_first_poll", Integrator::Ddasrt, 0, 0, -1.0},
                      StopCase{"ddasrt_early", Integrator::Ddasrt, 0, 3, 0.0},
                      StopCase{"ddasrt_late", Integrator::Ddasrt, 0, 70, 1.0},
                      StopCase{"ddasrt_every_step_late", Integrator::Ddasrt, 1, 70, 1.0},
                      StopCase{"ddasrt_root_before_stop", Integrator::DdasrtWithRoot, 0, 70, 1.0},
                      StopCase{"ddasrt_root_after_stop", Integrator::DdasrtWithRoot, 1, 2, 0.0},
                      StopCase{"ddassl_first_poll", Integrator::Ddassl, 0, 0, -1.0},
                      StopCase{"ddassl_late", Integrator::Ddassl, 0, 70, 1.0}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
