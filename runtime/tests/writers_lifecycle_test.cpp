// When the result name changes. Every writer (csv, plt, mat) fills a file
// beside the result and puts it in place once it has a point: a writer that
// is destroyed before its first point (a run interrupted during its start,
// a start that fails) leaves an earlier result byte for byte as it was and
// no other file, and a result name that is a symbolic link stays a link to
// a file that is replaced.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interrupt.h"
#include "plot_stream.h"
#include "result_file.h"
#include "simulation_result_csv.h"
#include "simulation_result_mat.h"
#include "simulation_result_plt.h"
#include "support/run_program.h"
#include "writers_fakes.h"
#include "writers_record.h"

namespace {

using kvc::test::TempDir;
using kvc::test::TinyLayout;
using kvc::test::TinyModel;

class ResultLifecycle : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { kvc::test::resetWriters(); }
  // time, x, der(x)
  static TinyLayout oneState() {
    TinyLayout s;
    s.states = {"x"};
    return s;
  }
  TinyModel m{oneState()};
  std::unique_ptr<simulation_result> writer(const std::string& path) const {
    const std::string format = GetParam();
    if (format == "csv") return std::unique_ptr<simulation_result>(new simulation_result_csv(path.c_str(), 4));
    if (format == "plt") return std::unique_ptr<simulation_result>(new simulation_result_plt(path.c_str(), 4));
    return std::unique_ptr<simulation_result>(new simulation_result_mat(path.c_str(), 0, 1));
  }
};

// The names in a folder and below it, sorted; links as "name -> text".
void listTree(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = opendir((root + prefix).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    struct stat st;
    if (lstat((root + rel).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char text[4096];
      const ssize_t n = readlink((root + rel).c_str(), text, sizeof text);
      out.push_back(rel + " -> " + std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
      listTree(root, rel + "/", out);
    } else {
      out.push_back(rel);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}

std::vector<std::string> tree(const TempDir& dir) {
  std::vector<std::string> out;
  listTree(dir.path() + "/", "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Where the result name points and what lies there before the writer runs.
struct Layout {
  const char* name;
  const char* resultName;  // the name given to the writer
  const char* fileName;    // the file that holds the result ("" for none yet)
  std::vector<std::pair<std::string, std::string>> links;  // link, its text
};

std::vector<Layout> layouts() {
  return {
      {"no earlier file", "r", "", {}},
      {"earlier file", "r", "r", {}},
      {"absolute link", "r", "data/target", {{"r", "@/data/target"}}},
      {"relative links in a chain", "r", "data/target", {{"r", "hop"}, {"hop", "data/next"}, {"data/next", "target"}}},
      {"link to a file not there yet", "r", "", {{"r", "data/target"}}},
  };
}

void prepare(const TempDir& dir, const Layout& l, const std::string& earlier) {
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0777), 0);
  if (*l.fileName) dir.write(l.fileName, earlier);
  for (const auto& link : l.links) {
    std::string text = link.second;
    if (text[0] == '@') text = dir.path() + text.substr(1);
    ASSERT_EQ(symlink(text.c_str(), dir.file(link.first).c_str()), 0);
  }
}

const std::string kEarlier = std::string("the result of an earlier run\0\n", 30);

// The error the failing rename of a test gives.
int failingRenameError = 0;

// Created and destroyed without a point, also after a failed first point
// never came: everything in the folder is as it was, byte for byte.
TEST_P(ResultLifecycle, NoPointLeavesTheEarlierResult) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    prepare(dir, l, kEarlier);
    const std::vector<std::string> before = tree(dir);
    testing::internal::CaptureStderr();
    { writer(dir.file(l.resultName)); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(resultWriteFailed);
    EXPECT_EQ(tree(dir), before);
    if (*l.fileName) {
      EXPECT_EQ(dir.read(l.fileName), kEarlier);
    }
  }
}

// With one point the new file takes the place of the file the name stands
// for; every link stays as it was and nothing else is left.
TEST_P(ResultLifecycle, OnePointReplacesTheFileBehindTheName) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    prepare(dir, l, kEarlier);
    std::vector<std::string> expected = tree(dir);
    // The file written when there was none: where the last link points.
    const std::string holder = *l.fileName ? l.fileName : l.links.empty() ? "r" : "data/target";
    if (std::find(expected.begin(), expected.end(), holder) == expected.end()) {
      expected.push_back(holder);
      std::sort(expected.begin(), expected.end());
    }
    // The same point written to a plain name gives the bytes to expect.
    TempDir plain;
    {
      auto w = writer(plain.file("r"));
      m.d.timeValue = 0.5, m.x[0] = 2, m.dx[0] = -1;
      w->emit();
    }
    {
      auto w = writer(dir.file(l.resultName));
      w->emit();
    }
    EXPECT_FALSE(resultWriteFailed);
    EXPECT_EQ(tree(dir), expected);
    EXPECT_EQ(dir.read(holder), plain.read("r"));
  }
}

// Every MAT point is written as it comes (a block per point), so that the
// MAT file takes the result name at its first point as the CSV file does;
// the rename hook back to the system's afterwards.
struct EveryPointABlock {
  EveryPointABlock() { matWriterTestHooks.updateIntervalMs = 0; }
  ~EveryPointABlock() {
    matWriterTestHooks = MatWriterTestHooks();
    kvc::resultFileTestHooks = kvc::ResultFileTestHooks();
  }
};

// Point k of a writer whose values carry its mark: time k, x = mark + k.
void emitPoint(TinyModel& m, simulation_result& w, int mark, int k) {
  m.d.timeValue = k;
  m.x[0] = mark + k;
  m.dx[0] = -mark;
  w.emit();
}

// Two runs with one result name, their steps interleaved in every way that
// matters: each opens its file, writes points and ends. Whatever the order,
// a run that ends without an error leaves the result name with exactly
// its own file, and nothing else stays in the folder. (Before the working
// names were unique, the second run removed the first one's ".part" file
// and one run renamed the other's half-written file onto the result and
// ended with success.)
TEST_P(ResultLifecycle, TwoRunsWithOneResultNameNeverEndWellOverTheOthersFile) {
  EveryPointABlock hooks;
  // o: open, e: a point, d: end; A and B the two runs.
  const std::vector<std::string> orders = {
      "oA oB eA eB eA dA dB", "oA oB eA eB eB dB dA", "oA oB eB eA dA dB",   "oA oB eA dA eB dB",
      "oA oB dA eB dB",       "oA eA oB eB dB eA dA", "oA eA oB dA eB dB",   "oA oB eA eA dB dA",
      "oA oB eA eB dA dB",    "oA oB eB eA eB eA dB dA"};
  for (const std::string& order : orders) {
    SCOPED_TRACE(order);
    TempDir dir;
    dir.write("r", kEarlier);
    std::unique_ptr<simulation_result> w[2];
    int points[2] = {0, 0};
    bool failed[2] = {false, false};
    bool endedWell[2] = {false, false};
    testing::internal::CaptureStderr();
    for (size_t i = 0; i + 1 < order.size(); i += 3) {
      const char step = order[i];
      const int run = order[i + 1] - 'A';
      try {
        if (step == 'o') {
          w[run] = writer(dir.file("r"));
        } else if (step == 'e') {
          emitPoint(m, *w[run], 100 * (run + 1), points[run]++);
        } else {
          resultWriteFailed = false;
          w[run].reset();
          endedWell[run] = !failed[run] && !resultWriteFailed;
          // A run without a point changes nothing; a run with points that
          // ends well leaves its own file.
          if (endedWell[run] && points[run] > 0) {
            // The file this run leaves: what it would have written alone.
            TempDir alone;
            {
              auto solo = writer(alone.file("r"));
              for (int k = 0; k < points[run]; ++k) emitPoint(m, *solo, 100 * (run + 1), k);
            }
            EXPECT_EQ(dir.read("r"), alone.read("r")) << "run " << char('A' + run) << " ended well";
          }
        }
      } catch (const SimulationResultBaseException&) {
        failed[run] = true;
      } catch (const SimulationResultFileCloseException&) {
        failed[run] = true;
      }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(endedWell[0] || endedWell[1]) << "one of the runs keeps its file";
    EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
  }
}

int failingRename(const char*, const char*) {
  errno = failingRenameError;
  return -1;
}

// A rename that fails, for any reason (EPERM: a sticky folder and another
// user's result; EBUSY: a result that is a mount point; EXDEV; EACCES), is
// no failure of the run: the file is written in place, with the same
// bytes as a replaced one, and no working file stays.
TEST_P(ResultLifecycle, ARenameThatFailsWritesInPlace) {
  EveryPointABlock hooks;
  kvc::resultFileTestHooks.rename = failingRename;
  for (int error : {EPERM, EBUSY, EXDEV, EACCES}) {
    SCOPED_TRACE(strerror(error));
    failingRenameError = error;
    TempDir plain;
    {
      auto w = writer(plain.file("r"));
      for (int k = 0; k < 3; ++k) emitPoint(m, *w, 7, k);
    }
    TempDir dir;
    // Longer than the new file: the rest is cut.
    dir.write("r", kEarlier + std::string(100000, 'x'));
    resultWriteFailed = false;
    testing::internal::CaptureStderr();
    {
      auto w = writer(dir.file("r"));
      for (int k = 0; k < 3; ++k) emitPoint(m, *w, 7, k);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(resultWriteFailed);
    EXPECT_EQ(dir.read("r"), plain.read("r"));
    EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
  }
}

// What the working file held when it was renamed onto the result.
std::string renamedBytes;

int renameAndKeepBytes(const char* from, const char* to) {
  renamedBytes = kvc::test::readFile(from);
  return rename(from, to);
}

// The working file takes the result name only once it holds a whole point,
// on the file, not in a buffer of the process: a run killed right after the
// rename leaves a result with that point, never an empty file or one
// without points. At the rename it is the complete file of one point.
TEST_P(ResultLifecycle, TheRenamedFileAlreadyHoldsItsFirstPoint) {
  EveryPointABlock hooks;
  kvc::resultFileTestHooks.rename = renameAndKeepBytes;
  TempDir plain;
  {
    auto w = writer(plain.file("r"));
    emitPoint(m, *w, 9, 0);
  }
  TempDir dir;
  dir.write("r", kEarlier);
  renamedBytes = "(no rename)";
  {
    auto w = writer(dir.file("r"));
    emitPoint(m, *w, 9, 0);
    if (std::string(GetParam()) != "plt") {
      EXPECT_EQ(renamedBytes, plain.read("r"));
    }
  }
  EXPECT_EQ(renamedBytes, plain.read("r"));
  EXPECT_EQ(dir.read("r"), plain.read("r"));
}

// A result that can be neither replaced nor written in place (here a
// folder took its name after the start): the run fails with the reason,
// and nothing is left but that folder.
int renameOntoAFolder(const char*, const char* to) {
  unlink(to);
  mkdir(to, 0777);
  errno = EBUSY;
  return -1;
}

TEST_P(ResultLifecycle, ANameThatCanBeNeitherReplacedNorWrittenSaysWhy) {
  EveryPointABlock hooks;
  kvc::resultFileTestHooks.rename = renameOntoAFolder;
  TempDir dir;
  dir.write("r", kEarlier);
  resultWriteFailed = false;
  bool raised = false;
  testing::internal::CaptureStderr();
  try {
    auto w = writer(dir.file("r"));
    for (int k = 0; k < 3; ++k) emitPoint(m, *w, 7, k);
  } catch (const SimulationResultFileCloseException&) {
    raised = true;
  } catch (const SimulationResultBaseException&) {
    raised = true;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(raised || resultWriteFailed);
  EXPECT_NE(err.find("Error, couldn't write to output file " + dir.file("r") + ": Is a directory\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(tree(dir), std::vector<std::string>{"r/"});
}

// A file-size limit (a full disk shows the same way) that the working file
// meets before its first whole point, or, for plt, before its whole text:
// the earlier result stays byte for byte, the run fails with the reason,
// and no working file stays.
TEST_P(ResultLifecycle, AWorkingFileThatCannotTakeItsPointsLeavesTheEarlierResult) {
  EveryPointABlock hooks;
  const int kPoints = 2000;
  TempDir plain;
  {
    auto w = writer(plain.file("one"));
    emitPoint(m, *w, 5, 0);
  }
  {
    auto w = writer(plain.file("all"));
    for (int k = 0; k < kPoints; ++k) emitPoint(m, *w, 5, k);
  }
  const std::string format = GetParam();
  // csv and mat: the start fits, the first point does not; plt: the text
  // of one point fits, the whole text does not.
  const rlim_t limit = format == "plt" ? plain.read("all").size() / 2 : plain.read("one").size() - 1;
  TempDir dir;
  dir.write("r", kEarlier);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  resultWriteFailed = false;
  bool raised = false;
  // A pipe, which the limit does not cut.
  kvc::test::StderrPipe capture;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    auto w = writer(dir.file("r"));
    for (int k = 0; k < kPoints; ++k) emitPoint(m, *w, 5, k);
  } catch (const SimulationResultFileCloseException&) {
    raised = true;
  } catch (const SimulationResultBaseException&) {
    raised = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  const std::string err = capture.take();
  EXPECT_TRUE(raised || resultWriteFailed);
  // The same line in every format, with the reason, ended by the writer.
  EXPECT_EQ(err, "Error, couldn't write to output file " + dir.file("r") + ": File too large\n");
  EXPECT_EQ(dir.read("r"), kEarlier);
  EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
}

// SIGINT (or SIGTERM) that comes after the run's last check, by the end of
// the first point (for csv: just before the file would take the result
// name): the earlier result stays, and the run ends as a check ends it
// (RunInterrupted from the point). In a child process: the signal stays
// recorded for the rest of it.
void raiseInterrupt() { raise(SIGINT); }

std::string interruptedRun(const std::string& format, const TempDir& dir, TinyModel& m) {
  kvc::installInterruptHandlers();
  kvc::deferInterrupts();
  matWriterTestHooks.updateIntervalMs = 0;
  kvc::resultFileTestHooks.atFirstPoint = raiseInterrupt;
  const std::string path = dir.file("r");
  std::string problems;
  bool interrupted = false;
  try {
    std::unique_ptr<simulation_result> w;
    if (format == "csv") w.reset(new simulation_result_csv(path.c_str(), 4));
    if (format == "plt") w.reset(new simulation_result_plt(path.c_str(), 4));
    if (format == "mat") w.reset(new simulation_result_mat(path.c_str(), 0, 1));
    for (int k = 0; k < 3; ++k) emitPoint(m, *w, 1, k);
  } catch (const kvc::RunInterrupted& e) {
    interrupted = true;
    if (e.message != "Interrupted by SIGINT at time 0.") problems += "message: " + e.message + "\n";
  } catch (...) {
    problems += "another exception\n";
  }
  if (!interrupted) problems += "no RunInterrupted\n";
  if (kvc::pendingInterrupt() != SIGINT) problems += "the signal is not pending\n";
  if (dir.read("r") != kEarlier) problems += "the earlier result changed\n";
  if (tree(dir) != std::vector<std::string>{"r"}) problems += "other files stay\n";
  if (resultWriteFailed) problems += "reported as a failed file\n";
  return problems;
}

TEST_P(ResultLifecycle, ASignalJustBeforeTheFirstCommitKeepsTheEarlierResult) {
  TempDir dir;
  dir.write("r", kEarlier);
  const std::string format = GetParam();
  EXPECT_EXIT(
      {
        const std::string problems = interruptedRun(format, dir, m);
        std::fprintf(stderr, "%s", problems.c_str());
        std::fflush(stderr);
        _exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(dir.read("r"), kEarlier);
}

// The new file takes the owner (where the process may give it away: as
// root) and the permissions of the result it replaces; a second hard link
// to the result keeps the earlier content, as it names the earlier file.
TEST_P(ResultLifecycle, OwnerAndPermissionsAreKeptAndAHardLinkKeepsTheOldContent) {
  EveryPointABlock hooks;
  TempDir dir;
  dir.write("r", kEarlier);
  ASSERT_EQ(chmod(dir.file("r").c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.file("r").c_str(), 1234, 1235), 0);
  }
  ASSERT_EQ(link(dir.file("r").c_str(), dir.file("second").c_str()), 0);
  {
    auto w = writer(dir.file("r"));
    for (int k = 0; k < 40; ++k) emitPoint(m, *w, 3, k);
  }
  EXPECT_FALSE(resultWriteFailed);
  struct stat st;
  ASSERT_EQ(stat(dir.file("r").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
  } else {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(dir.read("second"), kEarlier);
  EXPECT_NE(dir.read("r"), kEarlier);
}

// The result name the other program of the test below takes.
std::string takenName;

// Another program renames its own file onto the result name.
void anotherProgramTakesTheName() {
  const std::string other = takenName + ".other";
  kvc::test::writeFile(other, "another program's result");
  if (rename(other.c_str(), takenName.c_str()) != 0) std::perror("rename");
}

// A run that writes its result in place (its rename failed: a sticky
// folder and another user's result) and whose name another program takes
// after its first point: the run ends failed with the second-run message,
// as a run whose replacing file is renamed over does, and never ends well
// over the other program's file. Without the other program it ends well.
TEST_P(ResultLifecycle, ANameTakenFromAFileWrittenInPlaceFailsTheRun) {
  EveryPointABlock hooks;
  kvc::resultFileTestHooks.rename = failingRename;
  failingRenameError = EPERM;
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken" : "name kept");
    TempDir dir;
    dir.write("r", kEarlier);
    takenName = dir.file("r");
    kvc::resultFileTestHooks.afterCommit = taken ? anotherProgramTakesTheName : nullptr;
    resultWriteFailed = false;
    kvc::test::StderrPipe capture;
    {
      auto w = writer(dir.file("r"));
      for (int k = 0; k < 3; ++k) emitPoint(m, *w, 7, k);
    }
    const std::string err = capture.take();
    if (taken) {
      EXPECT_EQ(err, "Error, another program put its own file in place of the result file " + dir.file("r") +
                         " while this run wrote it; this run's result is lost.\n");
      EXPECT_TRUE(resultWriteFailed);
      EXPECT_EQ(dir.read("r"), "another program's result");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_FALSE(resultWriteFailed);
      EXPECT_NE(dir.read("r"), kEarlier);
    }
    EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
  }
}

// The working file is locked (flock) while its writer has it open: a run
// that starts meanwhile, perhaps in another pid namespace where the process
// id in the name means nothing, never takes it for a killed run's leftover.
TEST_P(ResultLifecycle, TheWorkingFileIsLockedWhileItsWriterHasItOpen) {
  TempDir dir;
  dir.write("r", kEarlier);
  {
    auto w = writer(dir.file("r"));
    const std::vector<std::string> working = kvc::test::workingFiles(dir.file("r"));
    ASSERT_EQ(working.size(), 1u);
    const int probe = open(dir.file(working[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "the working file is not locked";
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(probe);
  }
  EXPECT_EQ(dir.read("r"), kEarlier);
}

INSTANTIATE_TEST_SUITE_P(Writers, ResultLifecycle, ::testing::Values("csv", "plt", "mat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A process id that no process has: a child that has ended and been waited
// for.
pid_t deadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// Working files that killed runs left beside the result are removed when
// the next run of that result opens it: its own pattern of names, the
// process gone, the lock free. Anything else stays: a live process's file,
// a file whose lock is held (a run in another pid namespace), names of
// other results or of another pattern, and a link of such a name (never
// followed).
TEST(ResultFile, LeftoversOfKilledRunsAreRemoved) {
  TempDir dir;
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(getppid());
  dir.write("victim", "not to be touched");
  const std::vector<std::string> removed = {"r." + dead + ".AbC123.part", "r." + dead + ".zzzzzz.part"};
  const std::vector<std::string> kept = {"r." + live + ".AbC123.part", "r." + dead + ".locked.part",
                                         "r." + dead + ".AbC12.part",  "r." + dead + ".AbC1234.part",
                                         "r.part",                     "rr." + dead + ".AbC123.part",
                                         "r." + dead + "x.AbC123.part", "r.." + dead + ".AbC123.part"};
  for (const std::string& name : removed) dir.write(name, "left by a killed run");
  for (const std::string& name : kept) dir.write(name, "someone's");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("r." + dead + ".LiNk00.part").c_str()), 0);
  const int locked = open(dir.file("r." + dead + ".locked.part").c_str(), O_RDONLY);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  {
    kvc::ResultFile f;
    const int fd = f.open(dir.file("r"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(f.replacing());
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_TRUE(f.commit(fd));
    close(fd);
  }
  close(locked);
  std::vector<std::string> expected = kept;
  expected.push_back("r");
  expected.push_back("victim");
  expected.push_back("r." + dead + ".LiNk00.part -> " + dir.file("victim"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(dir), expected);
  EXPECT_EQ(dir.read("victim"), "not to be touched");
  EXPECT_EQ(dir.read("r"), "new");
}

// Names that are not replaced: a link to an open file of the process
// (/dev/stdout names it through /proc) and devices are written in place,
// and nothing is cut before the commit.
TEST(ResultFile, OpenFilesAndDevicesAreWrittenInPlace) {
  EXPECT_EQ(kvc::finalTarget("/proc/self/fd/0"), "");
  EXPECT_EQ(kvc::finalTarget("/dev/stdout"), "");
  TempDir dir;
  dir.write("r", "kept");
  for (const std::string& name : {std::string("/dev/null"), std::string("/proc/self/fd/@")}) {
    SCOPED_TRACE(name);
    int held = -1;
    std::string path = name;
    if (name.back() == '@') {
      held = open(dir.file("r").c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      path = "/proc/self/fd/" + std::to_string(held);
    }
    {
      kvc::ResultFile f;
      const int fd = f.open(path);
      ASSERT_GE(fd, 0);
      EXPECT_FALSE(f.replacing());
      close(fd);
    }
    if (held >= 0) close(held);
    EXPECT_EQ(dir.read("r"), "kept");
    EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
  }
}

}  // namespace
