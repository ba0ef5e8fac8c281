// Test support: run a program without a shell, in a working directory of
// the test's choice, and capture its standard output, standard error and
// exit status. Also a self-removing temporary directory and small file
// helpers. Header-only; POSIX.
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

}  // namespace detail

// Runs program (a path; not looked up on PATH) with args (argv[1..]) and
// waits for it. argv[0] is the program path itself unless argv0 is given.
// Throws std::runtime_error when the program cannot be started at all.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options, const std::string* argv0 = nullptr) {
  std::vector<std::string> argStore;
  argStore.push_back(argv0 ? *argv0 : program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argvv;
  for (std::string& a : argStore) argvv.push_back(&a[0]);
  argvv.push_back(nullptr);
  std::vector<std::string> envStore = detail::childEnvironment(options);
  std::vector<char*> envv;
  for (std::string& e : envStore) envv.push_back(&e[0]);
  envv.push_back(nullptr);

  int outPipe[2], errPipe[2], inPipe[2], execPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0 ||
      pipe2(execPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("runProgram: pipe failed");

  // Make sure writing to a child that already ended does not kill the test.
  signal(SIGPIPE, SIG_IGN);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("runProgram: fork failed");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(inPipe[0]); close(inPipe[1]);
    close(outPipe[0]); close(outPipe[1]);
    close(errPipe[0]); close(errPipe[1]);
    close(execPipe[0]);
    // The program sees SIGXFSZ as a user's shell delivers it: whether it is
    // ignored is the program's own business.
    signal(SIGXFSZ, SIG_DFL);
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
    } else {
      execve(program.c_str(), argvv.data(), envv.data());
      err = errno;
    }
    ssize_t ignored = write(execPipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  close(execPipe[1]);

  // exec succeeded exactly when the close-on-exec pipe reports nothing.
  int execErr = 0;
  ssize_t n;
  do { n = read(execPipe[0], &execErr, sizeof execErr); } while (n < 0 && errno == EINTR);
  close(execPipe[0]);
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    close(inPipe[1]); close(outPipe[0]); close(errPipe[0]);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("runProgram: cannot start " + program + " (in '" + options.workdir +
                             "'): " + std::strerror(execErr));
  }

  RunResult r;
  int inFd = inPipe[1];
  size_t inPos = 0;
  if (options.input.empty()) { close(inFd); inFd = -1; }
  else detail::setNonBlocking(inFd);
  detail::setNonBlocking(outPipe[0]);
  detail::setNonBlocking(errPipe[0]);
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  bool open[2] = {true, true};
  const double deadline = detail::monotonicSeconds() + options.timeoutSeconds;
  char buf[65536];
  while (open[0] || open[1] || inFd >= 0) {
    double left = deadline - detail::monotonicSeconds();
    if (left <= 0) {
      kill(pid, SIGKILL);
      r.timedOut = true;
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
  close(outPipe[0]);
  close(errPipe[0]);

  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {}
  r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec * 1e-6;
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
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

}  // namespace test
}  // namespace kvc

#endif
