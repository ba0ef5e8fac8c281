// Test support: run a program without a shell, in a working directory of
// the test's choice, and capture its standard output, standard error and
// exit status (runProgram), or start it in the background and act on it
// while it runs (BackgroundProgram). Both start it the same way: argument
// vector, environment and limits from RunOptions, the signals at their
// default action. Also a self-removing temporary directory, small file
// helpers and a bounded wait for a condition. Header-only; POSIX.
//
//   kvc::test::TempDir dir;                      // removed with its contents
//   dir.write("VariableFilter_init.txt", text);
//   kvc::test::RunResult r = kvc::test::runProgram(
//       KVC_BINARY_DIR "/bin/sim-variable-filter", {"-v"}, dir.path());
//   EXPECT_EQ(r.status, 0); EXPECT_NE(r.out.find("..."), std::string::npos);
//
// An exit status of -1 is seen by the parent as 255 (the low 8 bits):
// compare with kvc::test::exitCode(-1).
#ifndef KVC_TESTS_SUPPORT_RUN_PROGRAM_H
#define KVC_TESTS_SUPPORT_RUN_PROGRAM_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kvc {
namespace test {

struct RunResult {
  int status = -1000;    // exit status 0..255 when exited, else -1000
  bool exited = false;   // the program ended through exit()/return from main
  int signal = 0;        // the signal that ended it, when it did not exit
  bool timedOut = false; // killed because it ran longer than the time limit
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  double cpuSeconds = 0; // processor time the program used (user and system)
};

// The status a program's exit(code) shows to the parent (the low 8 bits).
inline int exitCode(int code) { return code & 0xff; }

struct RunOptions {
  std::string workdir;                      // empty: the test's own working directory
  std::map<std::string, std::string> env;   // variables set in the child (an empty value sets them empty)
  std::vector<std::string> unsetEnv;        // removed from the child's environment
  std::string input;                        // written to the program's standard input
  int timeoutSeconds = 60;                  // the child is killed (SIGKILL) after this
  rlim_t fileSizeLimit = 0;                 // > 0: the largest file the child may write (RLIMIT_FSIZE)
  rlim_t cpuSecondsLimit = 0;               // > 0: processor seconds after which the child is
                                            // ended by SIGXCPU (RLIMIT_CPU)
  std::vector<int> ignoredSignals;          // started with these signals ignored (as nohup does SIGHUP)
  std::string outFile;                      // non-empty: standard output goes to this file (relative
  std::string errFile;                      // to workdir; created or emptied) instead of the result;
                                            // the same for standard error
  std::vector<int> closedStreams;           // descriptors (0, 1, 2) closed when the program starts,
                                            // as `<&-`, `>&-` and `2>&-` leave them
  std::vector<int> readerlessStreams;       // 1, 2: a pipe whose reader has gone before the program
                                            // starts (as `| true`): every write to it fails
};

namespace detail {

inline void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

inline double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Environment of the child: the parent's, minus unsetEnv, with env applied.
inline std::vector<std::string> childEnvironment(const RunOptions& o) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    vars[std::string(*e, eq - *e)] = eq + 1;
  }
  for (const std::string& n : o.unsetEnv) vars.erase(n);
  for (const auto& kv : o.env) vars[kv.first] = kv.second;
  std::vector<std::string> out;
  for (const auto& kv : vars) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// A started child and the parent's ends of its pipes (-1 for a stream that
// goes to a file; the input pipe is already closed when there is no input).
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// In the child: opens path (relative to the working directory) as the
// stream fd, created or emptied; false when it cannot.
inline bool redirectTo(const std::string& path, int fd) {
  int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f < 0) return false;
  return dup2(f, fd) == fd;  // dup2 clears close-on-exec on the copy
}

// Starts program (a path; not looked up on PATH) with args (argv[1..]);
// argv[0] is the program path itself unless argv0 is given. The standard
// output and error go to options.outFile / errFile, or into pipes when
// those are empty. Throws std::runtime_error when it cannot be started.
inline Child start(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options, const std::string* argv0) {
  std::vector<std::string> argStore;
  argStore.push_back(argv0 ? *argv0 : program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argvv;
  for (std::string& a : argStore) argvv.push_back(&a[0]);
  argvv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(options);
  std::vector<char*> envv;
  for (std::string& e : envStore) envv.push_back(&e[0]);
  envv.push_back(nullptr);

  const auto readerless = [&](int fd) {
    return std::find(options.readerlessStreams.begin(), options.readerlessStreams.end(), fd) !=
           options.readerlessStreams.end();
  };
  const bool deadOut = readerless(1), deadErr = readerless(2);
  const bool pipeOut = options.outFile.empty() && !deadOut, pipeErr = options.errFile.empty() && !deadErr;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, deadPipe[2] = {-1, -1}, inPipe[2], execPipe[2];
  if ((pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) || (pipeErr && pipe2(errPipe, O_CLOEXEC) != 0) ||
      ((deadOut || deadErr) && pipe2(deadPipe, O_CLOEXEC) != 0) || pipe2(inPipe, O_CLOEXEC) != 0 ||
      pipe2(execPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("runProgram: pipe failed");
  // The reader of that pipe is gone before the child exists.
  if (deadPipe[0] >= 0) close(deadPipe[0]);

  // Make sure writing to a child that already ended does not kill the test.
  signal(SIGPIPE, SIG_IGN);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("runProgram: fork failed");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on. The pipes' ends are
    // closed on exec; their copies on 0, 1 and 2 stay.
    // The program sees the signals as a user's shell delivers them: whether
    // it ignores SIGPIPE or SIGXFSZ, or catches SIGINT, is its own business.
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    for (int sig : options.ignoredSignals) signal(sig, SIG_IGN);
    if (options.fileSizeLimit > 0) {
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.cpuSecondsLimit > 0) {
      rlimit limit{options.cpuSecondsLimit, options.cpuSecondsLimit};
      setrlimit(RLIMIT_CPU, &limit);
    }
    int err = 0;
    if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) {
      err = errno;
    } else if (dup2(inPipe[0], 0) != 0 ||
               (deadOut ? dup2(deadPipe[1], 1) != 1
                        : pipeOut ? dup2(outPipe[1], 1) != 1 : !redirectTo(options.outFile, 1)) ||
               (deadErr ? dup2(deadPipe[1], 2) != 2
                        : pipeErr ? dup2(errPipe[1], 2) != 2 : !redirectTo(options.errFile, 2))) {
      err = errno;
    } else {
      for (int fd : options.closedStreams) close(fd);
      execve(program.c_str(), argvv.data(), envv.data());
      err = errno;
    }
    ssize_t ignored = write(execPipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  close(inPipe[0]);
  if (deadPipe[1] >= 0) close(deadPipe[1]);
  if (pipeOut) close(outPipe[1]);
  if (pipeErr) close(errPipe[1]);
  close(execPipe[1]);

  // exec succeeded exactly when the close-on-exec pipe reports nothing.
  int execErr = 0;
  ssize_t n;
  do { n = read(execPipe[0], &execErr, sizeof execErr); } while (n < 0 && errno == EINTR);
  close(execPipe[0]);
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    close(inPipe[1]);
    if (pipeOut) close(outPipe[0]);
    if (pipeErr) close(errPipe[0]);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("runProgram: cannot start " + program + " (in '" + options.workdir +
                             "'): " + std::strerror(execErr));
  }
  Child c;
  c.pid = pid;
  c.out = outPipe[0];
  c.err = errPipe[0];
  if (options.input.empty()) close(inPipe[1]);
  else c.in = inPipe[1];
  return c;
}

// Collects the child's end (flags 0: waits for it; WNOHANG: only when it
// has ended); true when it was collected.
inline bool reap(pid_t pid, int flags, int* wstatus, rusage* usage) {
  pid_t w;
  do { w = wait4(pid, wstatus, flags, usage); } while (w < 0 && errno == EINTR);
  return w == pid;
}

// Fills in how a child ended from its wait status and resource usage.
inline void recordEnd(int wstatus, const rusage& usage, RunResult* r) {
  r->cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
  if (WIFEXITED(wstatus)) {
    r->exited = true;
    r->status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r->signal = WTERMSIG(wstatus);
  }
}

}  // namespace detail

// Waits up to seconds until ready() holds, looking every few milliseconds;
// true when it did (a last look is taken at the end).
template <class Ready>
bool waitUntil(double seconds, Ready ready) {
  const double deadline = detail::monotonicSeconds() + seconds;
  while (!ready()) {
    if (detail::monotonicSeconds() >= deadline) return ready();
    timespec pause{0, 5000000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// Runs program (a path; not looked up on PATH) with args (argv[1..]) and
// waits for it. argv[0] is the program path itself unless argv0 is given.
// Throws std::runtime_error when the program cannot be started at all.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options, const std::string* argv0 = nullptr) {
  const detail::Child child = detail::start(program, args, options, argv0);
  const pid_t pid = child.pid;
  RunResult r;
  int inFd = child.in;
  size_t inPos = 0;
  if (inFd >= 0) detail::setNonBlocking(inFd);
  int fds[2] = {child.out, child.err};
  std::string* sinks[2] = {&r.out, &r.err};
  bool open[2] = {fds[0] >= 0, fds[1] >= 0};
  for (int k = 0; k < 2; ++k)
    if (open[k]) detail::setNonBlocking(fds[k]);
  const double deadline = detail::monotonicSeconds() + options.timeoutSeconds;
  char buf[65536];
  bool killed = false;
  while (open[0] || open[1] || inFd >= 0) {
    double left = deadline - detail::monotonicSeconds();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p[3];
    int np = 0;
    int which[3];
    for (int k = 0; k < 2; ++k)
      if (open[k]) { p[np] = {fds[k], POLLIN, 0}; which[np++] = k; }
    if (inFd >= 0) { p[np] = {inFd, POLLOUT, 0}; which[np++] = 2; }
    int rc = poll(p, np, static_cast<int>(left * 1000) + 1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    for (int k = 0; k < np; ++k) {
      if (!p[k].revents) continue;
      if (which[k] == 2) {
        ssize_t w = write(inFd, options.input.data() + inPos, options.input.size() - inPos);
        if (w > 0) inPos += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) inPos = options.input.size();
        if (inPos >= options.input.size()) { close(inFd); inFd = -1; }
        continue;
      }
      int s = which[k];
      ssize_t got = read(fds[s], buf, sizeof buf);
      if (got > 0) sinks[s]->append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) open[s] = false;
    }
  }
  if (inFd >= 0) close(inFd);
  for (int fd : fds)
    if (fd >= 0) close(fd);

  int wstatus = 0;
  rusage usage{};
  bool reaped = false;
  if (!killed && child.out < 0 && child.err < 0) {
    // Both output streams go to files: wait for the end itself, within the
    // same time limit.
    reaped = waitUntil(deadline - detail::monotonicSeconds(),
                       [&] { return detail::reap(pid, WNOHANG, &wstatus, &usage); });
    if (!reaped) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  r.timedOut = killed;
  if (!reaped) detail::reap(pid, 0, &wstatus, &usage);
  detail::recordEnd(wstatus, usage, &r);
  return r;
}
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workdir = std::string()) {
  RunOptions o;
  o.workdir = workdir;
  return runProgram(program, args, o);
}

// Reads a whole file; empty when it cannot be read (check fileExists first
// where the difference matters).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The working files of a result writer beside the result `path`, the
// result's name with ".<pid>.<random>.part" added (names only, sorted).
inline std::vector<std::string> workingFiles(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  std::vector<std::string> found;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > base.size() + 5 && name.compare(0, base.size(), base) == 0 &&
          name.compare(name.size() - 5, 5, ".part") == 0)
        found.push_back(name);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("writeFile: cannot write " + path);
}

// Splits text into lines (without their line ends; a last line without a
// line end counts too).
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') { lines.push_back(cur); cur.clear(); }
    else cur += c;
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// The init file at path with some of its lines (0-based index) replaced,
// every line ending in a line end.
inline std::string editedInitText(const std::string& path, const std::map<int, std::string>& edits) {
  std::vector<std::string> lines = splitLines(readFile(path));
  for (const auto& e : edits) lines.at(static_cast<size_t>(e.first)) = e.second;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvc-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const { writeFile(file(name), text); }
  std::string read(const std::string& name) const { return readFile(file(name)); }
  bool exists(const std::string& name) const { return fileExists(file(name)); }

 private:
  static void removeTree(const std::string& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d)) {
          if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
          removeTree(p + "/" + e->d_name);
        }
        closedir(d);
      }
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
  std::string path_;
};

// A program started in the background, for tests that act on it while it
// runs (signals, connections, files it writes). Its standard input is
// empty (RunOptions::input is not used), its standard output and error go
// to files: options.outFile and errFile, by default stdout.txt and
// stderr.txt in its working directory. RunOptions::timeoutSeconds is not
// used either: every wait has its own limit. Killed (SIGKILL) and collected
// when the object goes away while the program still runs.
//
//   kvc::test::BackgroundProgram p(program, {}, dir);  // in dir, TMPDIR=dir
//   ASSERT_TRUE(p.waitForCpu(0.3)) << p.err();
//   p.signal(SIGINT);
//   ASSERT_TRUE(p.wait(60));
//   EXPECT_EQ(p.result().signal, SIGINT);
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args, RunOptions options) {
    if (options.outFile.empty()) options.outFile = "stdout.txt";
    if (options.errFile.empty()) options.errFile = "stderr.txt";
    options.input.clear();
    outPath_ = inWorkdir(options, options.outFile);
    errPath_ = inWorkdir(options, options.errFile);
    pid_ = detail::start(program, args, options, nullptr).pid;
  }
  // The common case: working directory dir, TMPDIR pointing there too.
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir)
      : BackgroundProgram(program, args, inDir(dir)) {}
  ~BackgroundProgram() {
    if (!finished_) {
      kill(pid_, SIGKILL);
      int wstatus = 0;
      rusage usage{};
      detail::reap(pid_, 0, &wstatus, &usage);
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Sends sig to the program (nothing once it has been collected).
  void signal(int sig) const {
    if (!finished_) kill(pid_, sig);
  }
  // Waits up to seconds for the end; true when the program has ended, and
  // result() tells how.
  bool wait(double seconds) {
    return finished_ || waitUntil(seconds, [this] { return collect(); });
  }
  bool finished() const { return finished_; }
  // How the program ended (status, signal, processor time) and what it
  // wrote; only meaningful once wait() returned true.
  RunResult result() const {
    RunResult r = result_;
    r.out = out();
    r.err = err();
    return r;
  }
  std::string out() const { return readFile(outPath_); }
  std::string err() const { return readFile(errPath_); }

  // The processor time the running program has used so far, in seconds.
  double cpuSeconds() const {
    if (finished_) return result_.cpuSeconds;
    const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // The fields after the command's name; utime and stime are the 12th
    // and 13th of them.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
      if (i >= 11) ticks += std::atof(field.c_str());
    return ticks / sysconf(_SC_CLK_TCK);
  }
  // Waits up to seconds until the program has computed for at least cpu
  // seconds; false when it ended or the time ran out before.
  bool waitForCpu(double cpu, double seconds = 60) {
    bool reached = false;
    waitUntil(seconds, [&] { return (reached = cpuSeconds() >= cpu) || collect(); });
    return reached && !finished_;
  }

 private:
  static std::string inWorkdir(const RunOptions& o, const std::string& path) {
    return path[0] == '/' || o.workdir.empty() ? path : o.workdir + "/" + path;
  }
  static RunOptions inDir(const TempDir& dir) {
    RunOptions o;
    o.workdir = dir.path();
    o.env["TMPDIR"] = dir.path();
    return o;
  }
  // Collects the end when the program has ended; true then.
  bool collect() {
    if (finished_) return true;
    int wstatus = 0;
    rusage usage{};
    if (!detail::reap(pid_, WNOHANG, &wstatus, &usage)) return false;
    detail::recordEnd(wstatus, usage, &result_);
    finished_ = true;
    return true;
  }

  pid_t pid_ = -1;
  bool finished_ = false;
  RunResult result_;
  std::string outPath_;
  std::string errPath_;
};

// A reader of result files (python3 with scipy, GNU Octave) is bound by its
// work, not by the clock on the wall: on a loaded machine it may take
// minutes to get its processor seconds, and the test waits for its end (the
// test's own time limit is the outer bound).
constexpr rlim_t kReaderCpuSeconds = 120;

// Runs a reader of result files in workdir, as long as it takes, within
// kReaderCpuSeconds of processor time. With ownHome its home is workdir, so
// that whatever it keeps there (Octave's history) stays with the test.
inline RunResult runReader(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workdir, bool ownHome) {
  RunOptions o;
  o.workdir = workdir;
  if (ownHome) o.env["HOME"] = workdir;
  o.cpuSecondsLimit = kReaderCpuSeconds;
  o.timeoutSeconds = 24 * 3600;
  return runProgram(program, args, o);
}

// How a program ended and everything it printed, for a failure's message.
inline std::string describe(const RunResult& r) {
  std::string how = r.exited ? "exit status " + std::to_string(r.status)
                             : "ended by signal " + std::to_string(r.signal);
  return how + " after " + std::to_string(r.cpuSeconds) + " s of processor time" +
         "\nstandard output: [" + r.out + "]\nstandard error: [" + r.err + "]";
}

// Whether path exists within seconds.
inline bool waitForFile(const std::string& path, double seconds = 60) {
  return waitUntil(seconds, [&] { return fileExists(path); });
}

}  // namespace test
}  // namespace kvc

#endif
