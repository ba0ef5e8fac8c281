// The program's standard streams at start-up and at the end of a run.
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace kvc {

namespace {
const int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
}  // namespace

void ignoreWriteSignals() {
  for (int sig : kWriteSignals) signal(sig, SIG_IGN);
}

void writeSignals(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kWriteSignals) sigaddset(set, sig);
}

bool openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself: the ones below it are open
    // (they were, or were opened in an earlier pass).
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      // Not expected; keeps the promise all the same.
      const int moved = dup2(opened, fd);
      const int error = errno;
      close(opened);
      if (moved != fd) {
        errno = error;
        return false;
      }
    }
  }
  return true;
}

bool standardOutputWritten() {
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  return flushed && !std::ferror(stdout) && !std::cout.fail();
}

bool standardErrorWritten() {
  std::cerr.flush();
  std::clog.flush();
  const bool flushed = std::fflush(stderr) == 0;
  return flushed && !std::ferror(stderr) && !std::cerr.fail() && !std::clog.fail();
}

int statusAfterStandardStreams(int status, bool verbose) {
  bool failed = false;
  if (!standardOutputWritten()) {
    failed = true;
    std::fprintf(stderr, verbose ? "Error, the verbose output could not be written to standard output.\n"
                                 : "Error, the output could not be written to standard output.\n");
  }
  if (!standardErrorWritten()) failed = true;
  return failed && status == 0 ? 1 : status;
}

}  // namespace kvc
