// The handler of SIGINT, SIGTERM and SIGHUP and the run's checks, each case
// in a process of its own (a death test's child, which installs the
// handler): which signal the report names and the process ends by, a signal
// after the last check, a signal the thread blocks, and the signals before
// the run is under way or ignored from the start.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "interrupt.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handlers of a batch run whose result file is open; the signals start
// at their default action, whatever the test process has. Without model
// data a check reports the time 0.
void startRun() {
  globalData = nullptr;
  for (int s : kSignals) signal(s, SIG_DFL);
  kvc::installInterruptHandlers();
  kvc::deferInterrupts();
}

// A check that finds the signal throws; its message is what the run prints.
void check() {
  try {
    kvc::stopIfInterrupted();
  } catch (const kvc::RunInterrupted& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
  }
}

void block(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

std::string lineFor(const char* name, const char* time) {
  return std::string("^Interrupted by ") + name + " at time " + time + "\\.\n$";
}

// A signal that comes after the last check, on the way to the exit, is
// reported with the time the run reached and ends the process.
TEST(InterruptHandlerDeathTest, SignalAfterTheLastCheckEndsTheProcess) {
  const char* const names[] = {"SIGINT", "SIGTERM", "SIGHUP"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const int sig = kSignals[i];
    EXPECT_EXIT(
        {
          startRun();
          kvc::endByPendingInterrupt(2.5);
          raise(sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), lineFor(names[i], "2.5"));
  }
}

// The first signal is the one recorded: a second one, before or after the
// check that reported the first, changes neither the report nor the signal
// the process ends by.
TEST(InterruptHandlerDeathTest, FirstSignalWins) {
  EXPECT_EXIT(
      {
        startRun();
        raise(SIGINT);
        check();
        raise(SIGTERM);
        kvc::endByPendingInterrupt(1);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), lineFor("SIGINT", "0"));
  EXPECT_EXIT(
      {
        startRun();
        raise(SIGTERM);
        raise(SIGHUP);
        check();
        raise(SIGINT);
        kvc::endByPendingInterrupt(1);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), lineFor("SIGTERM", "0"));
  // Neither reported by a check: the end reports the first.
  EXPECT_EXIT(
      {
        startRun();
        raise(SIGHUP);
        raise(SIGINT);
        kvc::endByPendingInterrupt(3);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), lineFor("SIGHUP", "3"));
}

// A signal that waits while the thread blocks it counts as received, for
// a check and for the end.
TEST(InterruptHandlerDeathTest, BlockedSignalCounts) {
  EXPECT_EXIT(
      {
        startRun();
        block(SIGHUP);
        raise(SIGHUP);
        if (kvc::pendingInterrupt() != SIGHUP) std::_Exit(3);
        kvc::endByPendingInterrupt(1);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), lineFor("SIGHUP", "1"));
}

// Before the run is under way a signal ends the process at once, as its
// default action does, after one line on standard error (a terminal closed
// at start-up must not end the program without a word).
TEST(InterruptHandlerDeathTest, BeforeTheRunEndsAtOnce) {
  for (int sig : kSignals) {
    EXPECT_EXIT(
        {
          for (int s : kSignals) signal(s, SIG_DFL);
          kvc::installInterruptHandlers();
          raise(sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig),
        std::string("^Interrupted by ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
            " before the run started\\.\n$");
  }
}

// A signal ignored from the start (nohup) stays ignored, during the run and
// after its last check.
TEST(InterruptHandlerDeathTest, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        for (int s : kSignals) signal(s, SIG_DFL);
        signal(SIGHUP, SIG_IGN);
        kvc::installInterruptHandlers();
        kvc::deferInterrupts();
        raise(SIGHUP);
        if (kvc::pendingInterrupt() != 0) std::_Exit(3);
        kvc::endByPendingInterrupt(1);
        raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
