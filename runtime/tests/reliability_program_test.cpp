// Runs of the reference program sim-variable-filter that are interrupted,
// killed, pointed at files that cannot be written, given inputs that would
// make them grow without bound, or connected to plot viewers that misbehave:
// each ends within seconds with its message and status, and leaves a result
// file that is complete and readable. Skipped when the program has not been
// built.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/csv.h"
#include "support/mat.h"
#include "support/run_program.h"

namespace {

using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;

const std::string kProgram = KVC_BINARY_DIR "/bin/sim-variable-filter";
const std::string kInit = KVC_SOURCE_DIR "/models/VariableFilter/VariableFilter_init.txt";
const std::string kCheckMat = KVC_SOURCE_DIR "/runtime/tests/reliability_check_mat.py";
const char* kPython = kvc::test::kSystemPython;
const char* kOctave = "/usr/bin/octave-cli";
// The reference model: r[i] = i * time, step 1/64 (exact in binary).
const double kStep = 0.015625;
// The filter of the long runs: time and r[10] .. r[19].
const char* kFilter = "r\\[1.\\]";
const char* kFactors = "10,11,12,13,14,15,16,17,18,19";

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The default init file with its stop time, output format and filter
// replaced (lines 2, 6 and 7).
std::string initFile(const std::string& stop, const std::string& format, const std::string& filter) {
  return kvc::test::editedInitText(kInit, {{1, stop + " // stop time"},
                                          {5, "\"" + format + "\" // output format"},
                                          {6, "\"" + filter + "\" // variable filter"}});
}

using kvc::test::haveScipy;

// A program started in the background with its output in files of dir.
class Background {
 public:
  // fileLimit > 0: the largest file the program may write (RLIMIT_FSIZE),
  // a stand-in for a disk that fills up.
  Background(const TempDir& dir, const std::vector<std::string>& args, rlim_t fileLimit = 0)
      : dir_(dir) {
    std::vector<std::string> argStore{kProgram};
    argStore.insert(argStore.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      if (fileLimit > 0) {
        rlimit limit{fileLimit, fileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // SIGXFSZ keeps its default action, as in a user's shell: the program
      // itself must turn a write past the limit into a failed write.
      ::signal(SIGXFSZ, SIG_DFL);
      int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) _exit(127);
      dup2(out, 1);
      dup2(err, 2);
      // The test may run with these signals ignored; the program must see
      // them as a user's shell delivers them.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      setenv("TMPDIR", dir.path().c_str(), 1);
      unsetenv("enableSendData");
      std::vector<char*> argv;
      for (std::string& a : argStore) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Processor time the program has used, in seconds.
  double cpuSeconds() const {
    std::string stat = kvc::test::readFile("/proc/" + std::to_string(pid_) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    std::string cur;
    for (size_t i = close + 2; i < stat.size(); ++i) {
      if (stat[i] == ' ') {
        f.push_back(cur);
        cur.clear();
      } else {
        cur += stat[i];
      }
    }
    if (f.size() < 13) return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / sysconf(_SC_CLK_TCK);
  }
  // Waits (bounded) until the program has computed for at least cpu seconds.
  bool waitForCpu(double cpu, double timeout = 60) const {
    const double end = seconds() + timeout;
    while (seconds() < end) {
      if (cpuSeconds() >= cpu) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits (bounded) until the file exists.
  bool waitForFile(const std::string& path, double timeout = 60) const {
    const double end = seconds() + timeout;
    while (seconds() < end) {
      if (kvc::test::fileExists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void signal(int sig) const { kill(pid_, sig); }
  // Waits for the end; the wait status (-1 after the timeout).
  int wait(double timeout = 60) {
    const double end = seconds() + timeout;
    int status = 0;
    while (seconds() < end) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        done_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string err() const { return dir_.read("stderr.txt"); }
  std::string out() const { return dir_.read("stdout.txt"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool done_ = false;
};

// The declared column count of "data_2" in a MAT v4 file (-1 when the file
// does not reach it): the matrices are walked header by header.
int32_t declaredPoints(const std::string& path) {
  // The matrices before the points are small: the first MiB holds them.
  std::string b(size_t(1) << 20, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  ssize_t got = pread(fd, &b[0], b.size(), 0);
  close(fd);
  b.resize(got > 0 ? static_cast<size_t>(got) : 0);
  size_t at = 0;
  while (at + 20 <= b.size()) {
    int32_t h[5];
    std::memcpy(h, b.data() + at, sizeof h);
    if (h[4] <= 0 || at + 20 + static_cast<size_t>(h[4]) > b.size()) return -1;
    const std::string name(b.data() + at + 20, static_cast<size_t>(h[4]) - 1);
    if (name == "data_2") return h[2];
    const size_t element = h[0] == 51 ? 1 : 8;
    at += 20 + static_cast<size_t>(h[4]) + element * static_cast<size_t>(h[1]) * static_cast<size_t>(h[2]);
  }
  return -1;
}

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvc::test::fileExists(kProgram)) << kProgram << " is not built";
  }
  // Runs the program to its end in dir; env adds variables. cpuSeconds > 0
  // ends the program (SIGXCPU) once it has computed that long.
  RunResult run(const TempDir& dir, std::vector<std::string> args,
                std::map<std::string, std::string> env = {}, int timeoutSeconds = 60,
                rlim_t cpuSeconds = 0) {
    RunOptions o;
    o.cpuSecondsLimit = cpuSeconds;
    o.workdir = dir.path();
    o.env = env;
    o.env["TMPDIR"] = dir.path();
    o.env["VIDIDOZORIDO"] = dir.path() + "/no-viewer";
    o.timeoutSeconds = timeoutSeconds;
    if (!env.count("enableSendData")) o.unsetEnv.push_back("enableSendData");
    return kvc::test::runProgram(kProgram, args, o);
  }
};

// The time after "Interrupted by SIG... at time " in the text (NaN if none).
double interruptedAt(const std::string& err, const std::string& signalName) {
  const std::string key = "Interrupted by " + signalName + " at time ";
  size_t at = err.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(err.c_str() + at + key.size(), nullptr);
}

// How often what occurs in text.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// SIGINT and SIGTERM end a long run at its next step: the file holds every
// point up to the time the message names, complete, and the process ends by
// the signal (a shell shows 130 or 143). Every method reports the
// interruption once on standard error (and, as it always has, on standard
// output).
TEST_F(Reliability, InterruptionLeavesACompleteFile) {
  const bool scipy = haveScipy();
  const struct {
    const char* format;
    int sig;
    const char* name;
    const char* method;
  } cases[] = {{"csv", SIGINT, "SIGINT", "euler"},     {"plt", SIGINT, "SIGINT", "euler"},
               {"mat", SIGINT, "SIGINT", "euler"},     {"csv", SIGTERM, "SIGTERM", "euler"},
               {"mat", SIGTERM, "SIGTERM", "euler"},   {"csv", SIGINT, "SIGINT", "dassl"},
               {"csv", SIGINT, "SIGINT", "dasslold"},  {"csv", SIGTERM, "SIGTERM", "dasslold"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.name + " " + c.method);
    TempDir dir;
    std::string init = initFile("1e6", c.format, kFilter);
    const std::string methodLine = "\"euler\" // method\n";
    ASSERT_NE(init.find(methodLine), std::string::npos);
    init.replace(init.find(methodLine), methodLine.size(), std::string("\"") + c.method + "\" // method\n");
    dir.write("VariableFilter_init.txt", init);
    Background p(dir, {});
    // The result file exists once the run has its handlers and its writer.
    const std::string file = dir.file(std::string("VariableFilter_res.") + c.format);
    ASSERT_TRUE(p.waitForFile(file)) << p.err();
    ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.3)) << p.err();
    p.signal(c.sig);
    const int status = p.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << p.err();
    EXPECT_EQ(WTERMSIG(status), c.sig);
    const double t = interruptedAt(p.err(), c.name);
    ASSERT_FALSE(std::isnan(t)) << p.err();
    ASSERT_GT(t, 0);
    EXPECT_EQ(occurrences(p.err(), "Interrupted by "), 1u) << p.err();
    EXPECT_EQ(interruptedAt(p.out(), c.name), t) << p.out();
    if (std::string(c.method) == "dasslold") {
      // The legacy driver stops after any of its own integrator steps and
      // writes the point reached there after the grid points before it:
      // the header, the start, the point just after the start that it
      // always writes, the grid points k / 64 (k = 1 .. K), then that point
      // at a time in (K / 64, (K + 1) / 64].
      std::string text = kvc::test::readFile(file);
      ASSERT_EQ(text.back(), '\n');
      std::vector<std::string> lines = kvc::test::splitLines(text);
      ASSERT_GE(lines.size(), 5u);
      const long grid = static_cast<long>(lines.size()) - 4;
      auto row = [&](size_t i) {
        std::vector<std::string> v = kvc::test::csvFields(lines.at(i));
        std::vector<double> x;
        for (const std::string& f : v)
          if (!f.empty()) x.push_back(std::strtod(f.c_str(), nullptr));
        return x;
      };
      for (long k : {1L, grid / 2, grid}) {
        std::vector<double> v = row(static_cast<size_t>(k + 2));
        ASSERT_EQ(v.size(), 11u) << lines.at(static_cast<size_t>(k + 2));
        EXPECT_EQ(v[0], k * kStep);
        EXPECT_EQ(v[10], 19 * (k * kStep));
      }
      std::vector<double> last = row(lines.size() - 1);
      ASSERT_EQ(last.size(), 11u) << lines.back();
      EXPECT_GT(last[0], grid * kStep);
      EXPECT_LE(last[0], (grid + 1) * kStep);
      // The message prints the time with 10 significant digits.
      EXPECT_NEAR(last[0], t, 1e-9 * t);
      // The values of that time (r[i] = i * time), not those of an earlier
      // step (about 1e-6 relative away): time and value are printed with
      // 16 significant digits (each within 5e-16 relative), so they agree
      // to 3e-15 with one rounding of the product to spare.
      EXPECT_NEAR(last[1], 10 * last[0], 3e-15 * 10 * last[0]) << lines.back();
      EXPECT_NEAR(last[10], 19 * last[0], 3e-15 * 19 * last[0]) << lines.back();
      continue;
    }
    // The points are k / 64 for k = 0 .. t * 64.
    const long points = std::lround(t / kStep) + 1;
    if (std::string(c.format) == "csv") {
      std::string text = kvc::test::readFile(file);
      ASSERT_EQ(text.back(), '\n');
      std::vector<std::string> lines = kvc::test::splitLines(text);
      ASSERT_EQ(static_cast<long>(lines.size()), points + 1);
      for (long k : {0L, points / 2, points - 1}) {
        std::vector<std::string> v = kvc::test::csvFields(lines[static_cast<size_t>(k + 1)]);
        ASSERT_EQ(v.size(), 11u) << lines[static_cast<size_t>(k + 1)];
        EXPECT_EQ(std::strtod(v[0].c_str(), nullptr), k * kStep);
        EXPECT_EQ(std::strtod(v[10].c_str(), nullptr), 19 * (k * kStep));
      }
    } else if (std::string(c.format) == "plt") {
      std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(file));
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[1], "#IntervalSize=" + std::to_string(points));
      // Header, then 11 data sets of a name line, the points and an empty line.
      ASSERT_EQ(static_cast<long>(lines.size()), 5 + 11 * (points + 2));
      const size_t lastSet = 5 + 10 * static_cast<size_t>(points + 2);
      EXPECT_EQ(lines[lastSet], "DataSet: r[19]");
      char expected[128];
      std::snprintf(expected, sizeof expected, "%.16g, %.16g", (points - 1) * kStep,
                    19 * ((points - 1) * kStep));
      EXPECT_EQ(lines[lastSet + static_cast<size_t>(points)], expected);
    } else {
      EXPECT_EQ(declaredPoints(file), points);
      if (scipy) {
        RunResult r = kvc::test::runProgram(kPython, {kCheckMat, file, "0.015625", kFactors});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "points " + std::to_string(points) + "\n");
      }
    }
  }
}

// SIGKILL at a random moment: the MAT file is loadable by scipy and Octave,
// every point it holds is right, and it holds at least the points it had
// declared a moment before the kill, which grow at least once a second.
TEST_F(Reliability, KilledMatRunLeavesALoadableFile) {
  if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not installed";
  const bool octave = kvc::test::fileExists(kOctave);
  std::srand(static_cast<unsigned>(getpid()));
  const struct {
    const char* filter;
    const char* factors;
  } cases[] = {{"r\\[1\\]", "1"}, {"r\\[1\\]", "1"}, {kFilter, kFactors}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("VariableFilter_init.txt", initFile("1e6", "mat", c.filter));
    const std::string file = dir.file("VariableFilter_res.mat");
    Background p(dir, {});
    ASSERT_TRUE(p.waitForFile(file)) << p.err();
    ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.2)) << p.err();
    const int32_t first = declaredPoints(file);
    const double firstAt = seconds();
    // A random moment 1.2 to 1.7 s later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + std::rand() % 500));
    const int32_t before = declaredPoints(file);
    p.signal(SIGKILL);
    const int status = p.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(seconds() - firstAt, 1.0);
    EXPECT_GT(before, first) << "the count is declared at least once a second";
    RunResult r = kvc::test::runProgram(kPython, {kCheckMat, file, "0.015625", c.factors, "--allow-pending"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const long loaded = std::atol(r.out.substr(std::string("points ").size()).c_str());
    EXPECT_GE(loaded, before);
    if (octave) {
      RunResult o = kvc::test::runProgram(
          kOctave, {"--no-gui", "--quiet", "--no-window-system", "--eval",
                    "load('" + file + "'); d = data_2; n = columns(d); "
                    "ok = isequal(d(1, :), (0:n-1) * 0.015625); printf('%d %d\\n', n, ok);"});
      EXPECT_EQ(o.out, std::to_string(loaded) + " 1\n") << o.err;
    }
  }
}

// A disk that fills up in the middle of a MAT run: the run stops at once
// with status 1, and the file is cut back to its last complete point, so it
// loads with every point it holds right, and holds every point that fit.
TEST_F(Reliability, FullDiskCutsTheMatFileBackToACompletePoint) {
  if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not installed";
  // Limits that fall inside a point (11 values, 88 bytes) in different ways.
  for (rlim_t limit : {rlim_t(3) << 20, (rlim_t(5) << 20) + 37}) {
    TempDir dir;
    dir.write("VariableFilter_init.txt", initFile("1e6", "mat", kFilter));
    Background p(dir, {}, limit);
    const int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << p.err();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(p.err().find("Error, writing the result file VariableFilter_res.mat failed."),
              std::string::npos)
        << p.err();
    const std::string file = dir.file("VariableFilter_res.mat");
    RunResult r = kvc::test::runProgram(kPython, {kCheckMat, file, "0.015625", kFactors});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const long points = std::atol(r.out.substr(std::string("points ").size()).c_str());
    EXPECT_EQ(points, declaredPoints(file));
    // Nothing after the last point, and less than a point of the limit
    // left unused.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_LE(static_cast<rlim_t>(st.st_size), limit);
    EXPECT_GT(static_cast<rlim_t>(st.st_size), limit - 88);
  }
}

// Inputs that used to run for ever, fill the disk or the memory, or fail
// only after the whole run: each ends before or at once after the start,
// with its message and status. What bounds them is the work, the processor
// time of the program (the long run would take minutes of it), not the
// time on the clock, which a loaded machine stretches; the run's time limit
// only catches a hang.
TEST_F(Reliability, BadInputsEndWithinSeconds) {
  const std::string longLine(size_t(17) << 20, '1');
  const struct {
    const char* what;
    std::string init;  // empty: the long run's init file
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"endless init file", "", {"-f", "/dev/zero"}, 255,
       "Error, init file /dev/zero line 1: the line (start time) is longer than 16 MiB."},
      {"long line", "0.0\n" + longLine + "\n", {}, 255,
       "line 2: the line (stop time) is longer than 16 MiB."},
      {"plt to a missing folder", "", {"-r", "no/such/folder/r.plt"}, 1,
       "Error, the result file no/such/folder/r.plt could not be created."},
      {"csv to a full disk", "csv", {"-r", "/dev/full"}, 1,
       "Error, couldn't write to output file /dev/full"},
      {"mat to a full disk", "mat", {"-r", "/dev/full"}, 1,
       "Error, writing the result file /dev/full failed."},
      {"plt of too many points", "plt-huge", {}, 1, "Use the output format \"csv\" or \"mat\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.init.empty() || c.init == "csv" || c.init == "mat")
      dir.write("VariableFilter_init.txt",
                initFile("1e6", c.init.empty() ? "plt" : c.init, kFilter));
    else if (c.init == "plt-huge")
      // 1.6e7 / (1/64) = 1.0e9 points of 201 values: 1.6 TB.
      dir.write("VariableFilter_init.txt", initFile("1.6e7", "plt", ".*"));
    else
      dir.write("VariableFilter_init.txt", c.init);
    RunResult r = run(dir, c.args, {}, 600, 30);
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << " after " << r.cpuSeconds << " s of work";
    EXPECT_LT(r.cpuSeconds, 10.0);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A plot viewer that accepts the connection and then never reads, or drops
// it: streaming is switched off with one message, the run goes on and
// writes its whole file; a viewer that never reads costs at most the stall
// limit (10 s, lowered here through KVC_SEND_DATA_TIMEOUT where it says so).
TEST_F(Reliability, MisbehavingViewerNeverHoldsTheRun) {
  const struct {
    const char* what;
    bool dropAtOnce;
    const char* timeout;  // null: the default
    double limit;
    std::string message;
  } cases[] = {
      {"never reads", false, "1", 1.0,
       "simulation runtime: the plot viewer took no data for 1 s; streaming to the plot viewer "
       "is switched off.\n"},
      {"never reads, default limit", false, nullptr, 10.0,
       "simulation runtime: the plot viewer took no data for 10 s; streaming to the plot viewer "
       "is switched off.\n"},
      {"drops the connection", true, nullptr, 0.0,
       "simulation runtime: the plot viewer closed the connection; streaming to the plot viewer "
       "is switched off.\n"},
  };
  // What the run costs without streaming.
  double plain = 0;
  {
    TempDir dir;
    dir.write("VariableFilter_init.txt", initFile("10.0", "plt", ".*"));
    const double begin = seconds();
    ASSERT_EQ(run(dir, {}).status, 0);
    plain = seconds() - begin;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A listener with a small receive buffer that takes connections into
    // its queue (the handshake completes) and never reads from them.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    // Dropping: every connection that comes (another test may knock on
    // the same port too) is reset after its first bytes, as a viewer that
    // crashes does.
    std::atomic<bool> stop{false};
    std::thread dropper;
    if (c.dropAtOnce) {
      dropper = std::thread([fd, &stop] {
        while (!stop) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 50) <= 0) continue;
          int conn = accept(fd, nullptr, nullptr);
          if (conn < 0) continue;
          // Connected: wait for the first bytes of the stream, then drop.
          pollfd in{conn, POLLIN, 0};
          char first[64];
          if (poll(&in, 1, 10000) > 0) {
            const ssize_t got = read(conn, first, sizeof first);
            (void)got;
          }
          linger l{1, 0};
          setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          close(conn);
        }
      });
    }
    TempDir dir;
    // Ten times the default points, each a frame of some 5 KB: far more
    // than the socket buffers hold.
    dir.write("VariableFilter_init.txt", initFile("10.0", "plt", ".*"));
    std::map<std::string, std::string> env{{"enableSendData", "1"},
                                           {"sendDataPort", std::to_string(port)}};
    if (c.timeout) env["KVC_SEND_DATA_TIMEOUT"] = c.timeout;
    const double begin = seconds();
    RunResult r = run(dir, {}, env, 90);
    const double spent = seconds() - begin;
    stop = true;
    if (dropper.joinable()) dropper.join();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.message);
    // The stall limit and the run itself (twice: until the stall it also
    // streams), with 5 s to spare for a busy machine or a sanitizer build.
    EXPECT_GE(spent, c.limit);
    EXPECT_LT(spent, c.limit + 2 * plain + 5.0) << "a run without streaming took " << plain << " s";
    std::vector<std::string> lines = kvc::test::splitLines(dir.read("VariableFilter_res.plt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "#IntervalSize=641");
  }
}

}  // namespace

namespace {

// A loopback port that nobody listened on a moment ago: bound to port 0,
// read, and closed again.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Streaming is on and nobody listens: the program looks for the viewer
// "DERediRaduvi.exe" on the search path and starts it. A viewer that starts
// but never opens its port costs the retries (a few seconds) and one line
// for all of them, not one per retry; no viewer at all costs its one
// message. Either way the run ends with status 0 and its whole file.
TEST_F(Reliability, ViewerThatNeverListensCostsOneLineAndSeconds) {
  const struct {
    const char* what;
    bool viewer;  // a viewer program lies on the search path
    std::vector<std::string> lines;  // on standard error, in this order
  } cases[] = {
      {"viewer never listens", true,
       {"Could not connect to socket because: ", "simulation runtime: error, could not open socket to plotter!"}},
      {"no viewer on the path", false,
       {"simulation runtime: the plot viewer could not start: DERediRaduvi.exe",
        "simulation runtime: error, could not open socket to plotter!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VariableFilter_init.txt", initFile("1.0", "plt", kFilter));
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    const std::string pidFile = dir.file("viewer.pid");
    if (c.viewer) {
      // Notes its process id, then waits without opening any port.
      const std::string viewer = dir.file("bin/DERediRaduvi.exe");
      kvc::test::writeFile(viewer, "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec /bin/sleep 60\n");
      ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
    }
    const int streamPort = freePort();
    const int viewerPort = freePort();
    ASSERT_GT(streamPort, 0);
    ASSERT_GT(viewerPort, 0);
    RunOptions o;
    o.workdir = dir.path();
    o.env = {{"TMPDIR", dir.path()},
             {"PATH", dir.file("bin")},
             {"enableSendData", "1"},
             {"sendDataPort", std::to_string(streamPort)},
             {"KVC_VIEWER_DATA_PORT", std::to_string(viewerPort)}};
    o.unsetEnv = {"VIDIDOZORIDO"};
    o.timeoutSeconds = 60;
    const double begin = seconds();
    RunResult r = kvc::test::runProgram(kProgram, {}, o);
    const double spent = seconds() - begin;
    // The started stand-in is ended here, by its own process id.
    if (c.viewer) {
      ASSERT_TRUE(dir.exists("viewer.pid")) << r.err;
      const pid_t pid = static_cast<pid_t>(std::atol(dir.read("viewer.pid").c_str()));
      if (pid > 1 && kvc::test::readFile("/proc/" + std::to_string(pid) + "/cmdline").find("sleep") !=
                         std::string::npos)
        kill(pid, SIGKILL);
    }
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    // 101 refused attempts, 100 ms apart: about 10 s; 5 s per attempt (the
    // wait for a connection that does not come) would be minutes.
    EXPECT_LT(spent, 30.0) << r.err;
    std::vector<std::string> err = kvc::test::splitLines(r.err);
    ASSERT_EQ(err.size(), c.lines.size() + (c.viewer ? 0 : 1)) << r.err;
    size_t at = 0;
    for (const std::string& want : c.lines) {
      ASSERT_EQ(err.at(at).rfind(want, 0), 0u) << r.err;
      at += 1 + (want.find("could not start") != std::string::npos);  // its "\t error: ..." line
    }
    EXPECT_EQ(occurrences(r.err, "Could not connect to socket because: "), c.viewer ? 1u : 0u);
    if (c.viewer) {
      EXPECT_NE(err[0].find("(101 attempts)"), std::string::npos) << err[0];
    }
    // The log of a started viewer stays in the temporary folder; a start
    // that failed leaves none.
    size_t logs = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d)) logs += std::string(e->d_name).rfind("Kestrova-PlotViewer-", 0) == 0;
      closedir(d);
    }
    EXPECT_EQ(logs, c.viewer ? 1u : 0u);
    // The whole file: 65 points of time and r[10] .. r[19].
    std::vector<std::string> p = kvc::test::splitLines(dir.read("VariableFilter_res.plt"));
    ASSERT_EQ(p.size(), 5u + 11 * (65 + 2));
    EXPECT_EQ(p[1], "#IntervalSize=65");
    EXPECT_EQ(p[5 + 10 * 67], "DataSet: r[19]");
    EXPECT_EQ(p[5 + 10 * 67 + 65], "1, 19");
  }
}

}  // namespace
