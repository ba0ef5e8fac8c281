// DAE integrator benchmark: the standard test problems through our ddasrt_
// and, when SUNDIALS is available, through IDA as a comparator, at
// RTOL = ATOL = 1e-4, 1e-6, 1e-8. Both get the analytic iteration matrix
// (dense, or banded for the heat equation's band variant), maximum order 5,
// and integrate from t0 to the problem's end point.
//
// Reported per case: steps, residual evaluations, matrix evaluations,
// error-test and convergence failures, the achieved error at the end point
// (largest absolute difference from the exact or reference solution) and the
// run time.
//
// Usage:
//   dae_bench [google-benchmark flags]   timing through Google Benchmark, the
//                                        counters as user counters
//   dae_bench --table [--runs N]         a Markdown table, each cell
//                                        "ddasrt / IDA"; time is the median
//                                        CPU time of N (default 7) batches,
//                                        batches of the two alternating
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ddasrt.h"
#include "integrator_statistics.h"
#include "problems.h"

#ifdef KVC_HAVE_IDA
#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#endif

namespace {

using kvc_problems::Problem;

struct Case {
  const Problem* problem;
  bool band;  // banded iteration matrix (problems with a band Jacobian)
  std::string label() const { return std::string(problem->name) + (band ? "_band" : ""); }
};

struct Outcome {
  bool ok = false;
  long steps = 0, nre = 0, nje = 0, netf = 0, ncfn = 0;
  double error = NAN;
  int code = 0;  // IDID of ours or the flag of IDA at a failure
};

// ---------------------------------------------------------------------------
// Our integrator. One call per step (INFO(3) = 1) until the end point is
// passed and the solution interpolated there (IDID = 3); the step sequence
// is the same as with a single call, without the message every 500 steps.
class DdasrtRunner {
 public:
  DdasrtRunner(const Case& c, double tol) : c_(c), tol_(tol) {
    const Problem& p = *c.problem;
    neq_ = p.neq;
    lrw_ = ddasrt_lenrw(neq_, 0, 5, c.band, p.ml, p.mu, false);
    liw_ = ddasrt_leniw(neq_);
    rwork_.resize(lrw_);
    iwork_.resize(liw_);
    y_.resize(neq_);
    yp_.resize(neq_);
  }

  Outcome run() {
    const Problem& p = *c_.problem;
    std::fill(rwork_.begin(), rwork_.end(), 0.0);
    std::fill(iwork_.begin(), iwork_.end(), 0);
    sim_int info[15] = {0};
    info[2] = 1;  // return after every step
    info[4] = 1;  // analytic iteration matrix
    if (c_.band) {
      info[5] = 1;
      iwork_[0] = p.ml;
      iwork_[1] = p.mu;
    }
    p.initial(y_.data(), yp_.data());
    double t = p.t0, tout = p.tend, rtol = tol_, atol = tol_;
    sim_int idid = 0, ng = 0, jroot = 0;
    ddasrt_jac_fn jac = c_.band ? p.jac_band : p.jac;
    Outcome o;
    for (;;) {
      ddasrt_(p.res, &neq_, &t, y_.data(), yp_.data(), &tout, info, &rtol, &atol, &idid,
              rwork_.data(), &lrw_, iwork_.data(), &liw_, nullptr, nullptr, jac, nullptr, &ng,
              &jroot);
      if (idid != 1) break;
    }
    o.ok = idid == 3;
    o.code = idid;
    const kvc_dassl::Statistics stats = kvc_dassl::statistics(iwork_.data(), rwork_.data());
    o.steps = stats.steps;
    o.nre = stats.residualEvaluations;
    o.nje = stats.jacobianEvaluations;
    o.netf = stats.errorTestFailures;
    o.ncfn = stats.convergenceFailures;
    return o;
  }
  // The solution at the end point of the last run.
  const double* y() const { return y_.data(); }

 private:
  Case c_;
  double tol_;
  sim_int neq_, lrw_, liw_;
  std::vector<double> rwork_, y_, yp_;
  std::vector<sim_int> iwork_;
};

#ifdef KVC_HAVE_IDA
// ---------------------------------------------------------------------------
// IDA with the same residual and Jacobian callbacks.
struct IdaUser {
  const Problem* p;
  bool band;
  std::vector<double> band_buffer;  // the Jacobian in the integrator's band layout
};

int ida_res(realtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* user) {
  IdaUser* u = static_cast<IdaUser*>(user);
  double tt = t;
  sim_int ires = 0;
  u->p->res(&tt, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), N_VGetArrayPointer(rr), &ires,
            nullptr, nullptr);
  return ires == 0 ? 0 : ires == -1 ? 1 : -1;
}

int ida_jac(realtype t, realtype cj, N_Vector yy, N_Vector yp, N_Vector, SUNMatrix J, void* user,
            N_Vector, N_Vector, N_Vector) {
  IdaUser* u = static_cast<IdaUser*>(user);
  const Problem& p = *u->p;
  double tt = t, c = cj;
  if (!u->band) {
    // Dense SUNDIALS matrices are column-major with leading dimension N.
    SUNMatZero(J);
    p.jac(&tt, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), SUNDenseMatrix_Data(J), &c,
          nullptr, nullptr);
    return 0;
  }
  if (SM_LDIM_B(J) == 2 * p.ml + p.mu + 1 && SM_SUBAND_B(J) == p.ml) {
    // IDA's band storage (upper storage width ML + MU) is the integrator's
    // band layout: fill it in place, as an IDA user would.
    SUNMatZero(J);
    p.jac_band(&tt, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), SM_DATA_B(J), &c, nullptr,
               nullptr);
    return 0;
  }
  std::fill(u->band_buffer.begin(), u->band_buffer.end(), 0.0);
  p.jac_band(&tt, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), u->band_buffer.data(), &c,
             nullptr, nullptr);
  for (sim_int j = 1; j <= p.neq; ++j)
    for (sim_int i = std::max<sim_int>(1, j - p.mu); i <= std::min<sim_int>(p.neq, j + p.ml); ++i)
      SM_ELEMENT_B(J, i - 1, j - 1) = kvc_problems::band_at(u->band_buffer.data(), p.ml, p.mu, i, j);
  return 0;
}

class IdaRunner {
 public:
  IdaRunner(const Case& c, double tol) : c_(c), tol_(tol) {
    SUNContext_Create(nullptr, &ctx_);
    const Problem& p = *c.problem;
    user_.p = &p;
    user_.band = c.band;
    if (c.band) user_.band_buffer.resize(static_cast<size_t>(2 * p.ml + p.mu + 1) * p.neq);
    yy_ = N_VNew_Serial(p.neq, ctx_);
    yp_ = N_VNew_Serial(p.neq, ctx_);
    A_ = c.band ? SUNBandMatrix(p.neq, p.mu, p.ml, ctx_) : SUNDenseMatrix(p.neq, p.neq, ctx_);
    LS_ = c.band ? SUNLinSol_Band(yy_, A_, ctx_) : SUNLinSol_Dense(yy_, A_, ctx_);
  }
  ~IdaRunner() {
    SUNLinSolFree(LS_);
    SUNMatDestroy(A_);
    N_VDestroy(yy_);
    N_VDestroy(yp_);
    SUNContext_Free(&ctx_);
  }
  IdaRunner(const IdaRunner&) = delete;
  IdaRunner& operator=(const IdaRunner&) = delete;

  Outcome run() {
    const Problem& p = *c_.problem;
    p.initial(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yp_));
    void* mem = IDACreate(ctx_);
    IDAInit(mem, ida_res, p.t0, yy_, yp_);
    IDASStolerances(mem, tol_, tol_);
    IDASetUserData(mem, &user_);
    IDASetLinearSolver(mem, LS_, A_);
    IDASetJacFn(mem, ida_jac);
    IDASetMaxNumSteps(mem, 1000000);
    IDASetMaxOrd(mem, 5);
    realtype tret = p.t0;
    int flag = IDASolve(mem, p.tend, &tret, yy_, yp_, IDA_NORMAL);
    Outcome o;
    o.ok = flag >= 0;
    o.code = flag;
    IDAGetNumSteps(mem, &o.steps);
    IDAGetNumResEvals(mem, &o.nre);
    IDAGetNumJacEvals(mem, &o.nje);
    IDAGetNumErrTestFails(mem, &o.netf);
    IDAGetNumNonlinSolvConvFails(mem, &o.ncfn);
    IDAFree(&mem);
    return o;
  }
  const double* y() const { return N_VGetArrayPointer(yy_); }

 private:
  Case c_;
  double tol_;
  SUNContext ctx_ = nullptr;
  IdaUser user_;
  N_Vector yy_ = nullptr, yp_ = nullptr;
  SUNMatrix A_ = nullptr;
  SUNLinearSolver LS_ = nullptr;
};
#endif

// The problem table of the standard problems (dense, and banded where the
// problem is), then the large problems: dense up to 400 equations, banded
// always.
std::vector<Case> cases() {
  std::vector<Case> list;
  for (const Problem& p : kvc_problems::all_problems()) {
    list.push_back({&p, false});
    if (p.jac_band) list.push_back({&p, true});
  }
  for (const Problem& p : kvc_problems::large_problems()) {
    if (p.neq <= 400) list.push_back({&p, false});
    list.push_back({&p, true});
  }
  return list;
}

[[maybe_unused]] bool is_large(const Case& c) {
  for (const Problem& p : kvc_problems::large_problems())
    if (&p == c.problem) return true;
  return false;
}

const double reference_tol = 1e-12;

// The end value of a problem without a known solution there: IDA (when
// built in) at RTOL = ATOL = 1e-12, otherwise ddasrt_ at that tolerance.
// `spread` receives the largest difference between the two integrators'
// tight runs (NaN without IDA): the accuracy of the reference itself.
std::vector<double> tight_reference(const Case& c, double* spread) {
  const Problem& p = *c.problem;
  DdasrtRunner ours(c, reference_tol);
  Outcome o = ours.run();
  std::vector<double> ref(ours.y(), ours.y() + p.neq);
  if (!o.ok) ref.assign(p.neq, NAN);
  *spread = NAN;
#ifdef KVC_HAVE_IDA
  IdaRunner ida(c, reference_tol);
  if (ida.run().ok) {
    double d = 0.0;
    for (sim_int i = 0; i < p.neq; ++i) d = std::max(d, std::fabs(ida.y()[i] - ref[i]));
    *spread = o.ok ? d : NAN;
    ref.assign(ida.y(), ida.y() + p.neq);
  }
#endif
  return ref;
}

// Largest absolute difference from the exact solution at the end point, or
// from the tight reference run when no exact value is known there.
class ErrorMeasure {
 public:
  explicit ErrorMeasure(const Case& c) : p_(*c.problem) {
    std::vector<double> probe(p_.neq);
    if (!p_.solution(p_.tend, probe.data())) reference_ = tight_reference(c, &spread_);
  }
  double operator()(const double* y) const {
    if (reference_.empty()) return kvc_problems::max_abs_error(p_, p_.tend, y);
    double e = 0.0;
    for (sim_int i = 0; i < p_.neq; ++i) {
      double d = std::fabs(y[i] - reference_[i]);
      if (!(d <= e)) e = d;
    }
    return e;
  }
  bool uses_reference_run() const { return !reference_.empty(); }
  double spread() const { return spread_; }

 private:
  const Problem& p_;
  std::vector<double> reference_;
  double spread_ = NAN;
};

const double tolerances[] = {1e-4, 1e-6, 1e-8};

// One error measure per case, so a reference run is made once.
const ErrorMeasure& error_measure_of(const Case& c) {
  static std::map<std::string, std::unique_ptr<ErrorMeasure>> measures;
  std::unique_ptr<ErrorMeasure>& m = measures[c.label()];
  if (!m) m = std::make_unique<ErrorMeasure>(c);
  return *m;
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// One timed integration of a runner; the runner is built outside the timing.
template <class Runner>
void register_case(const std::string& solver, const Case& c, double tol) {
  char name[128];
  std::snprintf(name, sizeof name, "%s/%s/tol:%g", solver.c_str(), c.label().c_str(), tol);
  benchmark::RegisterBenchmark(name, [c, tol](benchmark::State& state) {
    Runner runner(c, tol);
    Outcome o;
    for (auto _ : state) {
      o = runner.run();
      benchmark::DoNotOptimize(o);
    }
    if (!o.ok) state.SkipWithError(("integration failed, code " + std::to_string(o.code)).c_str());
    if (o.ok) o.error = error_measure_of(c)(runner.y());
    state.counters["steps"] = static_cast<double>(o.steps);
    state.counters["nre"] = static_cast<double>(o.nre);
    state.counters["nje"] = static_cast<double>(o.nje);
    state.counters["netf"] = static_cast<double>(o.netf);
    state.counters["ncfn"] = static_cast<double>(o.ncfn);
    state.counters["error"] = o.error;
    // Time per step: iterations * steps per wall second, inverted.
    state.counters["t_step"] = benchmark::Counter(
        static_cast<double>(o.steps),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  });
}

// CPU time of this thread in seconds: on a shared machine it leaves out the
// time the benchmark waits for a core, which wall time would charge to
// whichever integrator happened to be running.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Measured {
  Outcome o;
  double seconds = NAN;  // median CPU time of one integration
  std::vector<double> per_batch;  // CPU time of one integration in each batch
};

// One integrator on one case: a first run for the counts and the error, then
// batches of runs, each repeating the integration until it has lasted about
// 5 ms. Batches of the two integrators alternate (see `print_table`), so a
// change of load on the shared machine falls on both.
template <class Runner>
class Timed {
 public:
  Timed(const Case& c, double tol, const ErrorMeasure& error) : runner_(c, tol) {
    m_.o = runner_.run();
    if (!m_.o.ok) return;
    m_.o.error = error(runner_.y());
    double t0 = thread_seconds();
    runner_.run();
    double single = std::max(thread_seconds() - t0, 1e-7);
    batch_ = std::max(1, static_cast<int>(5e-3 / single));
  }
  void batch() {
    if (!m_.o.ok) return;
    double t0 = thread_seconds();
    for (int i = 0; i < batch_; ++i) runner_.run();
    m_.per_batch.push_back((thread_seconds() - t0) / batch_);
  }
  const Measured& result() {
    m_.seconds = median(m_.per_batch);
    return m_;
  }

 private:
  Runner runner_;
  Measured m_;
  int batch_ = 1;
};

// "ours / IDA" (or ours alone without IDA); a failed run shows its code.
std::string cell(const Measured& ours, const Measured* ida,
                 const std::function<std::string(const Measured&)>& f) {
  auto one = [&f](const Measured& m) {
    return m.o.ok ? f(m) : "failed (" + std::to_string(m.o.code) + ")";
  };
  std::string s = one(ours);
  if (ida) s += " / " + one(*ida);
  return s;
}


// One row per problem and tolerance; every cell is "ddasrt / IDA", and the
// last column the time of ddasrt_ over IDA's: the median over the batch
// pairs of the ratio of two batches run one right after the other. The
// geometric means of that ratio over the standard problems and over the
// large ones follow the table.
void print_table(int runs) {
#ifdef KVC_HAVE_IDA
  std::printf("Comparator: SUNDIALS IDA 6.4.1, Release build of the bundled source.\n\n");
#else
  std::printf("Comparator: none (SUNDIALS source not found at configure time), ddasrt_ only.\n\n");
#endif
  std::printf("| problem | tol | steps | res | jac | err fails | conv fails | error | time us | "
              "us/step | time ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  double log_sum[2] = {0.0, 0.0};
  int count[2] = {0, 0};
  double worst[2] = {0.0, 0.0};
  std::vector<std::string> notes;
  for (const Case& c : cases()) {
    ErrorMeasure error(c);
    if (error.uses_reference_run()) {
      std::string note = c.label() + ": error against a run at RTOL = ATOL = " +
                         fmt("%g", reference_tol);
      note += std::isnan(error.spread())
                  ? " (ddasrt_ alone: no second integrator checks it)"
                  : "; ddasrt_ and IDA differ there by " + fmt("%.1e", error.spread());
      notes.push_back(note);
    }
    for (double tol : tolerances) {
      Timed<DdasrtRunner> ours_timed(c, tol, error);
      const Measured* ida = nullptr;
      std::string ratio = "-";
#ifdef KVC_HAVE_IDA
      Timed<IdaRunner> ida_timed(c, tol, error);
      for (int r = 0; r < runs; ++r) {
        ours_timed.batch();
        ida_timed.batch();
      }
      const Measured& ours = ours_timed.result();
      const Measured& ida_m = ida_timed.result();
      ida = &ida_m;
      if (ours.o.ok && ida_m.o.ok) {
        // Median of the ratios of batches run one after the other.
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.per_batch.size(); ++i)
          ratios.push_back(ours.per_batch[i] / ida_m.per_batch[i]);
        double r = median(ratios);
        ratio = fmt("%.2f", r);
        const int g = is_large(c) ? 1 : 0;
        log_sum[g] += std::log(r);
        ++count[g];
        worst[g] = std::max(worst[g], r);
      }
#else
      for (int r = 0; r < runs; ++r) ours_timed.batch();
      const Measured& ours = ours_timed.result();
#endif
      auto count_of = [](long Outcome::*field) {
        return [field](const Measured& m) { return std::to_string(m.o.*field); };
      };
      std::printf("| %s | %g | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.label().c_str(),
                  tol, cell(ours, ida, count_of(&Outcome::steps)).c_str(),
                  cell(ours, ida, count_of(&Outcome::nre)).c_str(),
                  cell(ours, ida, count_of(&Outcome::nje)).c_str(),
                  cell(ours, ida, count_of(&Outcome::netf)).c_str(),
                  cell(ours, ida, count_of(&Outcome::ncfn)).c_str(),
                  cell(ours, ida, [](const Measured& m) { return fmt("%.1e", m.o.error); }).c_str(),
                  cell(ours, ida, [](const Measured& m) { return fmt("%.0f", m.seconds * 1e6); }).c_str(),
                  cell(ours, ida, [](const Measured& m) {
                    return fmt("%.2f", m.seconds * 1e6 / std::max(1L, m.o.steps));
                  }).c_str(),
                  ratio.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n");
  for (const std::string& n : notes) std::printf("- %s\n", n.c_str());
  const char* group[2] = {"standard problems", "large problems"};
  for (int g = 0; g < 2; ++g) {
    if (count[g] == 0) continue;
    std::printf("- time ratio ddasrt_ / IDA, %s: geometric mean %.2f, largest %.2f (%d cases)\n",
                group[g], std::exp(log_sum[g] / count[g]), worst[g], count[g]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      int runs = 7;
      for (int j = 1; j + 1 < argc; ++j)
        if (std::strcmp(argv[j], "--runs") == 0) runs = std::max(1, std::atoi(argv[j + 1]));
      print_table(runs);
      return 0;
    }
  }
  for (const Case& c : cases()) {
    for (double tol : tolerances) {
      register_case<DdasrtRunner>("ddasrt", c, tol);
#ifdef KVC_HAVE_IDA
      register_case<IdaRunner>("IDA", c, tol);
#endif
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
