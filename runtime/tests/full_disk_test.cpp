// A result written on a nearly full disk that its earlier result helps to
// fill: a file system (tmpfs, in a mount namespace of the test's own child)
// with room for 1.0 to 1.9 results, the earlier result of the same name on
// it. A csv or mat run whose file fits once the earlier one is gone ends
// well with the complete file; a run that cannot complete leaves the earlier
// result byte for byte, and says why in one line. Skipped where the test
// may not mount a file system of its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/own_mount.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;

// Exit code of the child that could not make the file system.
const int kNoMount = 77;

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct RoomRun {
  bool mounted = false;
  int status = -1;
  std::string err;
  std::string after;               // the result name's content after the run
  std::vector<std::string> files;  // what the file system holds after it
};

// Puts `earlier` as fs/res.<format> on a file system of `bytes`, runs the
// program on it with init file `init` and reports what it left.
RoomRun runInRoom(const TempDir& dir, const std::string& format, const std::string& init,
                  const std::string& earlier, size_t bytes) {
  RoomRun r;
  dir.write("VariableFilter_init.txt", init);
  mkdir(dir.file("fs").c_str(), 0777);
  const std::string result = "fs/res." + format;
  const pid_t child = fork();
  if (child == 0) {
    if (!kvc::test::mountOwnTmpfs(dir.file("fs"), bytes)) _exit(kNoMount);
    kvc::test::writeFile(dir.file(result), earlier);
    RunOptions o = runOptions(dir);
    o.timeoutSeconds = 120;  // a hang guard only
    const RunResult p = kvc::test::runProgram(kProgram, {"-r", result}, o);
    kvc::test::writeFile(dir.file("status"), std::to_string(p.exited ? p.status : 128 + p.signal));
    kvc::test::writeFile(dir.file("err"), p.err);
    kvc::test::writeFile(dir.file("after"), kvc::test::fileExists(dir.file(result)) ? dir.read(result) : "");
    std::string names;
    for (const std::string& name : namesIn(dir.file("fs"))) names += name + "\n";
    kvc::test::writeFile(dir.file("files"), names);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.mounted = true;
  r.status = std::atoi(dir.read("status").c_str());
  r.err = dir.read("err");
  r.after = dir.read("after");
  for (size_t at = 0, end; (end = dir.read("files").find('\n', at)) != std::string::npos; at = end + 1)
    r.files.push_back(dir.read("files").substr(at, end - at));
  return r;
}

struct RoomCase {
  const char* format;
  double results;  // room for this many results
  bool completes;
  const char* stop = "20.0";  // the stop time
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.format << " " << c.results << " stop " << c.stop; }

class NearlyFullDisk : public ReferenceRunCases<RoomCase> {};

// 1280 points of 201 values (stop time 20): a result of 2 to 6 MB; with
// stop time 2, 128 points, which a MAT run writes as one block at its end. The
// earlier result is the new one with one byte changed, so that the test
// tells them apart. csv and mat put their file in place of the earlier one
// once it holds a whole point, which frees the earlier one's room: from
// room for 1.1 results on they complete. plt writes its whole file beside
// the earlier one (it needs room for 2): it keeps the earlier one. With room
// for 1.0 nothing fits beside it.
TEST_P(NearlyFullDisk, FinishesWhereTheNewFileFitsAndElseKeepsTheEarlierOne) {
  const RoomCase& c = GetParam();
  const std::string init = kvc::test::editedInitText(
      kInit, {{1, std::string(c.stop) + " // stop time"}, {5, std::string("\"") + c.format + "\" // output format"}});
  TempDir reference;
  reference.write("VariableFilter_init.txt", init);
  const RunResult whole = runToEnd(reference, {"-r", std::string("res.") + c.format});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string complete = reference.read(std::string("res.") + c.format);
  ASSERT_GT(complete.size(), size_t(200) << 10);
  std::string earlier = complete;
  earlier[earlier.size() / 2] ^= 1;

  TempDir dir;
  const size_t room = static_cast<size_t>(std::ceil(c.results * static_cast<double>(complete.size())));
  const RoomRun r = runInRoom(dir, c.format, init, earlier, room);
  if (!r.mounted) GTEST_SKIP() << "no file system of the test's own can be mounted here";
  const std::string name = std::string("res.") + c.format;
  EXPECT_EQ(r.files, std::vector<std::string>{name}) << "only the result stays";
  if (c.completes) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.after == complete) << "not the complete new result";
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, couldn't write to output file fs/" + name + ": No space left on device\n");
    EXPECT_TRUE(r.after == earlier) << "the earlier result changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, NearlyFullDisk,
    ::testing::Values(RoomCase{"csv", 1.0, false}, RoomCase{"csv", 1.1, true}, RoomCase{"csv", 1.3, true},
                      RoomCase{"csv", 1.5, true}, RoomCase{"csv", 1.9, true}, RoomCase{"mat", 1.0, false},
                      RoomCase{"mat", 1.1, true}, RoomCase{"mat", 1.3, true}, RoomCase{"mat", 1.5, true},
                      RoomCase{"mat", 1.9, true}, RoomCase{"plt", 1.0, false}, RoomCase{"plt", 1.1, false},
                      RoomCase{"plt", 1.3, false}, RoomCase{"plt", 1.5, false},
                      RoomCase{"plt", 1.9, false}, RoomCase{"mat", 1.1, true, "2.0"},
                      RoomCase{"mat", 1.5, true, "2.0"}, RoomCase{"csv", 1.1, true, "2.0"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) {
      return std::string(info.param.format) + "_room_" +
             std::to_string(static_cast<int>(std::lround(info.param.results * 10))) + "_tenths" +
             (std::string(info.param.stop) == "20.0" ? "" : "_stop_2");
    });

}  // namespace
