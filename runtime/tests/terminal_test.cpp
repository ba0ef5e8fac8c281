// Standard output on a terminal that closes during the run: the master of a
// pseudo-terminal, closed by the test at a known moment: once the run has
// said on that terminal that its result writer is there (after which a
// signal waits for the run's next check), or while the program waits for
// its init file (a FIFO), before it has touched any file. As the
// controlling terminal of the run, it sends SIGHUP: the run ends as a
// deferred signal ends it, with "Interrupted by SIGHUP at time t." on
// standard error, or, before the run, at once with "Interrupted by SIGHUP
// before the run started.", an earlier result left as it was; either way
// the process ends by SIGHUP (a shell shows 129). A terminal that is not
// its controlling terminal only refuses further output: the run goes on to
// its end and says on standard error that its output was lost. Never an
// end without a line on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;

// What the run says on standard output once its writer exists (verbose).
const char kWriterThere[] = "Allocated simulation result data storage";

struct TerminalCase {
  const char* name;
  const char* method;
  const char* format;
  bool controlling;  // the terminal is the run's controlling terminal
  bool atStart;      // closed while the program waits for its init file
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

struct Ending {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string out;  // what the terminal showed before it closed
};

// Runs the program verbose in dir with standard output on a new
// pseudo-terminal and standard error in the file "err"; closes the
// terminal's master once the run has said kWriterThere (atStart: once the
// program has opened its init file, the FIFO "init", for reading), then
// waits for the program's end (at most a few minutes: a hang guard only).
Ending runOnClosingTerminal(const TempDir& dir, const TerminalCase& c) {
  Ending e;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return e;
  const std::string slave = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int out = open(slave.c_str(), O_RDWR | (c.controlling ? 0 : O_NOCTTY));
    if (out < 0 || (c.controlling && ioctl(out, TIOCSCTTY, 0) != 0)) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2) _exit(121);
    if (chdir(dir.path().c_str()) != 0) _exit(122);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
    setenv("TMPDIR", dir.path().c_str(), 1);
    unsetenv("enableSendData");
    if (c.atStart)
      execl(kProgram.c_str(), kProgram.c_str(), "-v", "-m", c.method, "-f", "init", static_cast<char*>(nullptr));
    else
      execl(kProgram.c_str(), kProgram.c_str(), "-v", "-m", c.method, static_cast<char*>(nullptr));
    _exit(123);
  }
  if (c.atStart) {
    // Opening the FIFO for writing returns once the program has opened it
    // for reading: its signal handlers are in place, no file touched yet.
    const int init = open(dir.file("init").c_str(), O_WRONLY | O_CLOEXEC);
    close(master);
    // The signal is on its way before the init file ends: the program that
    // wakes up takes it first (and without it would read an empty file).
    if (init >= 0) close(init);
    int status = 0;
    waitpid(child, &status, 0);
    e.exited = WIFEXITED(status);
    e.status = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
  }
  // The terminal shows the run's lines; it closes once the writer is there
  // (or when the program ends before, which the read then tells).
  char block[4096];
  while (e.out.find(kWriterThere) == std::string::npos) {
    const ssize_t got = read(master, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    e.out.append(block, static_cast<size_t>(got));
  }
  close(master);
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 30000) {  // 5 minutes of 10 ms: a hang
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    const timespec tick = {0, 10000000};
    nanosleep(&tick, nullptr);
  }
  e.exited = WIFEXITED(status);
  e.status = e.exited ? WEXITSTATUS(status) : -1;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return e;
}

class ClosingTerminal : public ReferenceRunCases<TerminalCase> {};

TEST_P(ClosingTerminal, EndsTheRunBySighupOrWithALine) {
  const TerminalCase& c = GetParam();
  TempDir dir;
  // A run far longer than the test: only SIGHUP ends it early. The run
  // that keeps going to its end says more after kWriterThere than a
  // terminal holds unread (some 180 kB and more), so that it certainly
  // writes to the closed terminal.
  dir.write("VariableFilter_init.txt", initFile(c.controlling ? "1e6" : "100", c.format, kFilter));
  const std::string result = std::string("VariableFilter_res.") + c.format;
  if (c.atStart) {
    ASSERT_EQ(mkfifo(dir.file("init").c_str(), 0600), 0);
    dir.write(result, "an earlier result");
  }
  const Ending e = runOnClosingTerminal(dir, c);
  const std::string err = dir.exists("err") ? dir.read("err") : "";
  ASSERT_FALSE(e.exited && e.status >= 120 && e.status <= 123) << "the test's child failed: " << e.status;
  if (c.atStart) {
    EXPECT_EQ(e.signal, SIGHUP) << "exited " << e.exited << " with " << e.status << "; " << err;
    EXPECT_EQ(err, "Interrupted by SIGHUP before the run started.\n");
    EXPECT_EQ(dir.read(result), "an earlier result");
    return;
  }
  ASSERT_NE(e.out.find(kWriterThere), std::string::npos) << "the run did not start: " << e.out << err;
  if (c.controlling) {
    EXPECT_EQ(e.signal, SIGHUP) << "exited " << e.exited << " with " << e.status << "; " << err;
    EXPECT_NE(err.find("Interrupted by SIGHUP at time "), std::string::npos) << err;
  } else {
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    // (-v also says "initDelay called ..." on standard error.)
    EXPECT_NE(err.find("\nError, the verbose output could not be written to standard output.\n"),
              std::string::npos)
        << err;
    // The run went on to its end.
    EXPECT_TRUE(dir.exists(result)) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ClosingTerminal,
    ::testing::Values(TerminalCase{"dassl_csv_controlling", "dassl", "csv", true, false},
                      TerminalCase{"dasslold_plt_controlling", "dasslold", "plt", true, false},
                      TerminalCase{"euler_mat_controlling", "euler", "mat", true, false},
                      TerminalCase{"dassl_csv_at_start", "dassl", "csv", true, true},
                      TerminalCase{"dassl_csv_not_controlling", "dassl", "csv", false, false},
                      TerminalCase{"dasslold_plt_not_controlling", "dasslold", "plt", false, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

}  // namespace
