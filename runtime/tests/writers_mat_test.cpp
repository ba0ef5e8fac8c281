// MAT version 4 writer: the file layout byte by byte on tiny cases (read
// back by a reader written here from the MAT v4 format), failure paths, and
// reading by scipy (and GNU Octave when installed) against the CSV writer's
// text of the same points.
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plot_stream.h"
#include "simulation_result_csv.h"
#include "simulation_result_mat.h"
#include "support/mat.h"
#include "support/run_program.h"
#include "writers_fakes.h"
#include "writers_record.h"

namespace {

using kvc::test::TempDir;
using kvc::test::TinyModel;
using kvc::test::TinyLayout;

using kvc::test::Matrix;
using kvc::test::readMat;

std::vector<std::string> textColumns(const Matrix& m) {
  std::vector<std::string> v;
  for (int j = 0; j < m.cols; ++j) v.push_back(m.column(j));
  return v;
}

class MatWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { kvc::test::resetWriters(); }
};

const char kAclass[] = "A1 bt. ir1 na  Tj  re  ac  nt  so   r   y   ";

TEST_F(MatWriterTest, LayoutOfTheSmallestCase) {
  TinyLayout s;
  s.states = {"x"};
  TinyModel m(s);
  TempDir dir;
  const std::string path = dir.file("r.mat");
  {
    simulation_result_mat w(path.c_str(), 0.0, 1.0);
    EXPECT_STREQ(w.result_type(), "mat");
    m.d.timeValue = 0, m.x[0] = 1, m.dx[0] = -1;
    w.emit();
    m.d.timeValue = 0.1, m.x[0] = 0.9, m.dx[0] = -1.0 / 3.0;
    w.emit();
  }
  const std::string file = kvc::test::readFile(path);
  std::vector<Matrix> mats = readMat(file);
  ASSERT_EQ(mats.size(), 6u);

  const struct {
    const char* name;
    int32_t type, rows, cols;
  } layout[] = {{"Aclass", 51, 4, 11},     {"name", 51, 6, 3},  {"description", 51, 19, 3},
                {"dataInfo", 0, 4, 3},     {"data_1", 0, 1, 2}, {"data_2", 0, 3, 2}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(mats[i].name, layout[i].name);
    EXPECT_EQ(mats[i].type, layout[i].type) << layout[i].name;
    EXPECT_EQ(mats[i].rows, layout[i].rows) << layout[i].name;
    EXPECT_EQ(mats[i].cols, layout[i].cols) << layout[i].name;
    EXPECT_EQ(mats[i].imag, 0) << layout[i].name;
  }
  EXPECT_EQ(mats[0].bytes, std::string(kAclass, 44));
  // L = 6 ("der(x)"): each name fills its column from the top, zero padded.
  EXPECT_EQ(mats[1].bytes, std::string("time\0\0x\0\0\0\0\0der(x)", 18));
  EXPECT_EQ(textColumns(mats[2]),
            (std::vector<std::string>{"Simulation time [s]", "x [unit]", "der(x) [unit]"}));
  EXPECT_EQ(mats[3].reals(), (std::vector<double>{0, 1, 0, -1, 2, 2, 0, -1, 2, 3, 0, -1}));
  EXPECT_EQ(mats[4].reals(), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(mats[5].reals(), (std::vector<double>{0, 1, -1, 0.1, 0.9, -1.0 / 3.0}));
  // The first matrix starts the file: type 51 as a little-endian integer.
  EXPECT_EQ(file.substr(0, 4), std::string("\x33\0\0\0", 4));
  EXPECT_FALSE(resultWriteFailed);
  EXPECT_EQ(kvc::test::extrapolationShifts, 2);
  EXPECT_EQ(kvc::test::outputTicks, 4);
  EXPECT_EQ(kvc::test::outputAccumulates, 4);
}

TEST_F(MatWriterTest, ParametersFilterAndUtf8Names) {
  TinyLayout s;
  s.states = {"x"};
  s.algebraics = {"y", "'跳ねるボール'.h"};
  s.parameters = {"p"};
  s.intParameters = {"ip"};
  s.boolParameters = {"bp"};
  TinyModel m(s);
  m.yMarks[0] = 1;  // y is filtered out; parameters never are
  m.p[0] = 2.5, m.ip[0] = 7, m.bp[0] = 1;
  TempDir dir;
  const std::string path = dir.file("r.mat");
  for (int points : {1, 2}) {
    {
      simulation_result_mat w(path.c_str(), -1.0, 4.0);
      m.d.timeValue = 3, m.x[0] = 4, m.dx[0] = 5, m.y[0] = 6, m.y[1] = 7;
      for (int k = 0; k < points; ++k) w.emit();
    }
    std::vector<Matrix> mats = readMat(kvc::test::readFile(path));
    ASSERT_EQ(mats.size(), 6u);
    const std::string ball = "'跳ねるボール'.h";
    ASSERT_EQ(ball.size(), 22u);  // UTF-8 bytes: two quotes, six 3-byte characters, ".h"
    EXPECT_EQ(mats[1].rows, 22) << "the longest name measured in bytes";
    EXPECT_EQ(textColumns(mats[1]),
              (std::vector<std::string>{"time", "x", "der(x)", ball, "p", "ip", "bp"}));
    EXPECT_EQ(mats[2].rows, static_cast<int>((ball + " [unit]").size()));
    EXPECT_EQ(mats[2].column(3), ball + " [unit]");
    EXPECT_EQ(mats[3].reals(), (std::vector<double>{0, 1, 0, -1, 2, 2, 0, -1, 2, 3, 0, -1, 2, 4,
                                                    0, -1, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4, 0, 0}));
    EXPECT_EQ(mats[4].rows, 4);
    EXPECT_EQ(mats[4].reals(), (std::vector<double>{-1, 2.5, 7, 1, 4, 2.5, 7, 1}));
    EXPECT_EQ(mats[5].rows, 4);
    EXPECT_EQ(mats[5].cols, points);
    EXPECT_EQ(mats[5].reals(), (points == 1 ? std::vector<double>{3, 4, 5, 7}
                                            : std::vector<double>{3, 4, 5, 7, 3, 4, 5, 7}));
  }
}

TEST_F(MatWriterTest, NameBlocks) {
  // The block helper on its own: slots of the longest text, zero padded,
  // and the optional rewrite of derivative names behind the last dot.
  kvc_varInfo a = {0, "der(a.b.c)", "d", {"", 0, 0, 0, 0, 0}};
  kvc_varInfo b = {1, "v", "der(x)", {"", 0, 0, 0, 0, 0}};
  const kvc_varInfo* names[] = {&a, &b};
  struct Case {
    bool der, comment;
    std::string block;
  } cases[] = {
      {false, false, std::string("der(a.b.c)v\0\0\0\0\0\0\0\0\0\0", 21)},
      {true, false, std::string("a.b.der(c)v\0\0\0\0\0\0\0\0\0\0", 21)},
      {false, true, std::string("d\0\0\0\0\0der(x)\0", 13)},
      {true, true, std::string("d\0\0\0\0\0der(x)\0", 13)},  // no dot: unchanged
  };
  for (const Case& c : cases) {
    char* block = nullptr;
    int L = -1, count = -1;
    flattenStrBuf(2, names, &block, &L, &count, c.der, c.comment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(L, static_cast<int>(c.block.size() - 1) / 2);
    EXPECT_EQ(std::string(block, c.block.size()), c.block);
    std::free(block);
  }
}

TEST_F(MatWriterTest, FileThatCannotBeCreatedOrWritten) {
  TinyLayout s;
  s.states = {"x"};
  TinyModel m(s);
  TempDir dir;
  const std::string missing = dir.file("no/such/dir/r.mat");
  testing::internal::CaptureStderr();
  EXPECT_THROW(simulation_result_mat(missing.c_str(), 0, 1), SimulationResultFileOpenException);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, couldn't create output file: [" + missing +
                "] because of No such file or directory\n");
  // /dev/full takes the open but no byte: the header flush fails.
  testing::internal::CaptureStderr();
  EXPECT_THROW(simulation_result_mat("/dev/full", 0, 1), SimulationResultFileCloseException);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, couldn't write to output file /dev/full: No space left on device\n");
  // Each failure left the clock balanced.
  EXPECT_EQ(kvc::test::outputTicks, kvc::test::outputAccumulates);
}

// RLIMIT_FSIZE lowered to `limit` for one scope, with SIGXFSZ ignored, so
// that a write past the limit fails (EFBIG) instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = limit;
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_;
  sighandler_t oldHandler_;
  bool set_ = false;
};

// A file that stops growing during the run (file size limit): the point
// that finds the stream failed raises after its one line with the reason
// (the destructor adds no second one), and the file is cut back to the points that reached it
// whole, which "data_2" declares: it loads with every one of them. The
// limits fall inside a point (3 values, 24 bytes) in different places.
TEST_F(MatWriterTest, WriteFailureDuringTheRun) {
  for (rlim_t limit : {rlim_t(64 * 1024), rlim_t(64 * 1024 + 13), rlim_t(100 * 1000 + 7)}) {
    SCOPED_TRACE(limit);
    resultWriteFailed = false;
    TinyLayout s;
    s.states = {"x"};
    TinyModel m(s);
    TempDir dir;
    const std::string path = dir.file("r.mat");
    bool raised = false;
    int emitted = 0;
    std::string err;
    {
      FileSizeLimit small(limit);
      ASSERT_TRUE(small.set());
      testing::internal::CaptureStderr();
      std::unique_ptr<simulation_result_mat> w(new simulation_result_mat(path.c_str(), 0, 1));
      for (int k = 0; k < 200000 && !raised; ++k) {
        m.d.timeValue = k;
        m.d.states[0] = 2.0 * k;
        try {
          w->emit();
          ++emitted;
        } catch (const SimulationResultBaseException&) {
          raised = true;
        }
      }
      EXPECT_NO_THROW(w.reset());
      err = testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(err, "Error, couldn't write to output file " + path + ": File too large\n");
    EXPECT_TRUE(resultWriteFailed);
    const std::string file = kvc::test::readFile(path);
    std::vector<Matrix> mats = readMat(file);
    ASSERT_EQ(mats.size(), 6u);
    const Matrix& data2 = mats[5];
    ASSERT_EQ(data2.name, "data_2");
    ASSERT_EQ(data2.rows, 3);
    // Every point that fits whole: the next one would pass the limit.
    const size_t dataStart = data2.offset + 20 + 7;
    const size_t points = static_cast<size_t>(data2.cols);
    EXPECT_EQ(file.size(), dataStart + points * 24);
    EXPECT_LE(file.size(), limit);
    EXPECT_GT(file.size() + 24, limit);
    EXPECT_LE(points, static_cast<size_t>(emitted));
    const std::vector<double> v = data2.reals();
    for (size_t k = 0; k < points; ++k) {
      ASSERT_EQ(v[3 * k], static_cast<double>(k)) << "time of point " << k;
      ASSERT_EQ(v[3 * k + 1], 2.0 * k) << "x of point " << k;
    }
  }
}

// ---- Readers of other programs ----------------------------------------------

// First Python 3 with scipy: the system one, then whatever is on the path.
std::string pythonWithScipy() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (!kvc::test::fileExists(candidate)) continue;
    kvc::test::RunResult r = kvc::test::runProgram(candidate, {"-c", "import scipy.io"});
    if (r.exited && r.status == 0) return candidate;
  }
  return "";
}

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Writes the same points through the MAT and the CSV writer.
void writeBothFormats(const std::string& mat, const std::string& csv) {
  TinyLayout s;
  s.states = {"x", "v"};
  s.algebraics = {"y", "'跳ねるボール'.h"};
  s.intAlgebraics = {"n"};
  s.boolAlgebraics = {"on"};
  s.parameters = {"g", "e"};
  s.intParameters = {"k"};
  s.boolParameters = {"flag"};
  TinyModel m(s);
  m.yMarks[0] = 1;
  m.p[0] = 9.81, m.p[1] = 0.7, m.ip[0] = -4, m.bp[0] = 1;
  simulation_result_mat w1(mat.c_str(), 0.0, 2.0);
  simulation_result_csv w2(csv.c_str(), 0);
  for (int k = 0; k <= 20; ++k) {
    double t = 0.1 * k;
    m.d.timeValue = t;
    m.x[0] = 1 - 0.5 * 9.81 * t * t, m.x[1] = -9.81 * t;
    m.dx[0] = m.x[1], m.dx[1] = -9.81;
    m.y[0] = 1e300, m.y[1] = t / 3;
    m.ia[0] = k - 10, m.ba[0] = k % 2;
    w1.emit();
    w2.emit();
  }
}

TEST_F(MatWriterTest, ScipyReadsWhatTheCsvWriterWrote) {
  std::string python = pythonWithScipy();
  if (python.empty()) GTEST_SKIP() << "python3 with scipy not installed";
  TempDir dir;
  writeBothFormats(dir.file("r.mat"), dir.file("r.csv"));
  kvc::test::RunResult r = kvc::test::runReader(
      python, {KVC_SOURCE_DIR "/runtime/tests/writers_check_mat.py", dir.file("r.mat"),
               dir.file("r.csv")},
      dir.path(), false);
  EXPECT_EQ(r.status, 0) << kvc::test::describe(r);
  EXPECT_NE(r.out.find("names: time x v der(x) der(v) '跳ねるボール'.h n on g e k flag"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("data_1: 0 9.81 0.7 -4 1 | 2 9.81 0.7 -4 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("points: 21"), std::string::npos) << r.out;
}

TEST_F(MatWriterTest, OctaveLoadsTheFile) {
  std::string octave = findOnPath("octave-cli");
  if (octave.empty()) GTEST_SKIP() << "octave-cli not on the path";
  TempDir dir;
  writeBothFormats(dir.file("r.mat"), dir.file("r.csv"));
  kvc::test::RunResult r = kvc::test::runReader(
      octave,
      {"--no-gui", "--norc", "--no-history", "--quiet", "--eval",
       "load('-v4','r.mat'); printf('%d %d %d %d|', size(data_2), size(data_1)); "
       "printf('%s|', deblank(name(:,6)')); printf('%.17g|', data_1(2,2), data_2(3,21)); "
       "fflush(stdout);"},
      dir.path(), true);
  EXPECT_EQ(r.status, 0) << kvc::test::describe(r);
  // 8 recorded columns x 21 points; 1 + 4 parameters x 2 columns.
  EXPECT_NE(r.out.find("8 21 5 2|'跳ねるボール'.h|9.8100000000000005|-19.620000000000001|"),
            std::string::npos)
      << r.out;
}

// ---- The file at every moment ------------------------------------------------

// The result file as it is after each system call of the writer: absent, or
// its bytes. Before a write that a kill may divide (longer than a page or
// across a page boundary) also the file with only its first byte, its first
// half and all but its last byte applied.
struct FileStates {
  std::string path;
  std::vector<std::string> states;
  std::vector<bool> present;
  std::vector<ino_t> inodes;  // of each state's file (0 when absent)
  void record() {
    struct stat st;
    const bool here = stat(path.c_str(), &st) == 0;
    const std::string bytes = here ? kvc::test::readFile(path) : std::string();
    if (!states.empty() && present.back() == here && states.back() == bytes) return;
    present.push_back(here);
    states.push_back(bytes);
    inodes.push_back(here ? st.st_ino : 0);
  }
  static void after(void* self) { static_cast<FileStates*>(self)->record(); }
  static void divisible(void* self, int fd, const void* data, size_t n, off_t at) {
    for (size_t part : {size_t(1), n / 2, n - 1}) {
      if (part == 0 || part >= n) continue;
      ASSERT_EQ(pwrite(fd, data, part, at), static_cast<ssize_t>(part));
      static_cast<FileStates*>(self)->record();
    }
  }
};

// Sets the writer's test hooks for one scope.
struct HooksScope {
  explicit HooksScope(const MatWriterTestHooks& h) { matWriterTestHooks = h; }
  ~HooksScope() { matWriterTestHooks = MatWriterTestHooks(); }
};

// Writes `points` points of the model x' = ... with point k = (k / 4,
// 2k + 1, -k), the values the state checker expects; the model has a
// parameter when it is given a name.
void writeCountingPoints(const std::string& path, int points, const std::string& parameter = "") {
  TinyLayout s;
  s.states = {"x"};
  if (!parameter.empty()) s.parameters = {parameter};
  TinyModel m(s);
  simulation_result_mat w(path.c_str(), 0.0, 1.0);
  for (int k = 0; k < points; ++k) {
    m.d.timeValue = k / 4.0, m.x[0] = 2 * k + 1, m.dx[0] = -k;
    w.emit();
  }
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string pythonWithScipy();
std::string findOnPath(const std::string& program);

// The matrices of a MAT v4 file that are all zero, 20 bytes each (a reader
// takes them as empty matrices without a name): what a kill while the file
// grows can leave.
size_t zeroMatrices(const std::string& file) {
  size_t zeros = 0;
  for (size_t at = 0; at + 20 <= file.size();) {
    int32_t h[5];
    std::memcpy(h, file.data() + at, sizeof h);
    const size_t element = h[0] == 51 ? 1 : 8;
    const size_t parts = h[3] != 0 ? 2 : 1;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0 && h[4] == 0) ++zeros;
    at += 20 + static_cast<size_t>(h[4]) +
          static_cast<size_t>(h[1]) * static_cast<size_t>(h[2]) * element * parts;
  }
  return zeros;
}

// The length of a parameter name that puts the header of "data_2" of the
// counting model 4084 bytes into a 4096-byte span, its count on bytes 4092
// to 4099, as in VariableFilter with stop time 200 and the filter
// r\[([1-9]|[1-9][0-9]|1[0-3][0-9])\] (there "data_2" starts at 8180).
// Header bytes: "Aclass" 71, "name" 25 + 4 n, "description" 32 + 4 (n + 7),
// "dataInfo" 157, "data_1" 59: "data_2" at 372 + 8 n = 4084 for n = 464.
const size_t kCrossingParameterName = 464;

// A run killed at any moment leaves either no file (before its first block
// is complete: until then the file has a temporary name) or a file that scipy and Octave load with whole, right points,
// never fewer than a moment before. The writer is stopped in thought after
// each of its system calls, and inside each write a kill may divide; every
// state is loaded. Small blocks give many updates; page sizes that put the
// writer's small writes across page boundaries, and the count of "data_2"
// itself (then the file is written again and renamed for each block), make
// it take its other ways.
TEST_F(MatWriterTest, EveryStateOfTheFileLoads) {
  const std::string python = pythonWithScipy();
  if (python.empty()) GTEST_SKIP() << "python3 with scipy not installed";
  const std::string octave = findOnPath("octave-cli");
  // Where "data_2" starts, for the page size that divides its count.
  size_t data2At = 0;
  {
    TempDir probe;
    writeCountingPoints(probe.file("r.mat"), 1);
    data2At = readMat(kvc::test::readFile(probe.file("r.mat"))).at(5).offset;
  }
  const struct {
    const char* name;
    size_t page;
    size_t blockPoints;
    int points;
    size_t parameterName;  // length of the parameter's name, 0 for none
    off_t growStep, coverLimit;  // 0: the writer's own
    bool inPlace;  // after the first block the file is never replaced
  } cases[] = {
      {"system pages", 0, 7, 120, 0, 0, 0, true},
      {"80-byte pages", 80, 3, 60, 0, 0, 0, true},
      {"72-byte pages, one point a block", 72, 1, 40, 0, 0, 0, false},
      {"the count across a page boundary", data2At + 12, 5, 30, 0, 0, 0, false},
      // The start of the file is laid out so that the count lies inside a
      // 4096-byte span: the file grows in place, at any size.
      {"the count across 4096 bytes without its layout", 0, 5, 40, kCrossingParameterName, 0, 0, true},
      {"growth in steps of 100 bytes, covers of at most 300", 0, 8, 80, 0, 100, 300, true},
      {"growth in steps of 60 bytes on 72-byte pages", 72, 5, 60, 0, 60, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileStates states;
    states.path = dir.file("r.mat");
    MatWriterTestHooks h;
    h.pendingValues = 3 * c.blockPoints;
    h.pageSize = c.page;
    h.updateIntervalMs = int64_t(1) << 40;  // blocks only when full, and at the end
    h.context = &states;
    h.afterChange = &FileStates::after;
    h.beforeDivisibleWrite = &FileStates::divisible;
    h.growStep = c.growStep;
    h.coverLimit = c.coverLimit;
    const std::string parameter(c.parameterName, 'p');
    {
      HooksScope scope(h);
      writeCountingPoints(states.path, c.points, parameter);
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"r.mat"}) << "nothing else stays";
    // The finished file is the one a single block gives.
    TempDir plain;
    writeCountingPoints(plain.file("r.mat"), c.points, parameter);
    ASSERT_FALSE(states.states.empty());
    EXPECT_TRUE(states.states.back() == kvc::test::readFile(plain.file("r.mat")));
    const size_t countAt = readMat(states.states.back()).at(5).offset + 8;
    EXPECT_LE(countAt % 4096 + 8, 4096u) << "the count of data_2 crosses 4096 bytes";
    if (c.parameterName > 0) {
      EXPECT_EQ(countAt, 4096u) << "data_1's name moves the count off the boundary";
    }
    // A kill leaves at most one step of growth as empty matrices (and the
    // few 20-byte steps to the first cover's in-page place).
    const off_t step = c.growStep > 0 ? (c.growStep + 39) / 40 * 40 : off_t(1) << 20;
    const size_t mostZeros = static_cast<size_t>(step) / 20 + 4;

    // Absent until the first block is complete, then always there.
    size_t firstPresent = 0;
    while (firstPresent < states.present.size() && !states.present[firstPresent]) ++firstPresent;
    std::vector<std::string> args = {KVC_SOURCE_DIR "/runtime/tests/mat_states_check.py"};
    std::ostringstream octaveFiles;
    for (size_t i = firstPresent; i < states.states.size(); ++i) {
      ASSERT_TRUE(states.present[i]) << "state " << i << ": the file disappeared";
      ASSERT_LE(zeroMatrices(states.states[i]), mostZeros) << "state " << i;
      if (c.inPlace) {
        ASSERT_EQ(states.inodes[i], states.inodes[firstPresent]) << "state " << i << " replaced the file";
      }
      char name[32];
      std::snprintf(name, sizeof name, "s%05zu.mat", i);
      dir.write(name, states.states[i]);
      args.push_back(dir.file(name));
      octaveFiles << (i > firstPresent ? "," : "") << "'" << dir.file(name) << "'";
    }
    kvc::test::RunResult r = kvc::test::runReader(python, args, dir.path(), false);
    ASSERT_EQ(r.status, 0) << kvc::test::describe(r);
    std::vector<long> counts;
    std::istringstream lines(r.out);
    for (long n; lines >> n;) counts.push_back(n);
    ASSERT_EQ(counts.size(), states.states.size() - firstPresent) << r.out;
    EXPECT_EQ(counts.front(), static_cast<long>(c.blockPoints));
    EXPECT_EQ(counts.back(), c.points);
    for (size_t i = 1; i < counts.size(); ++i)
      ASSERT_GE(counts[i], counts[i - 1]) << "state " << firstPresent + i << " lost points";
    if (octave.empty()) continue;
    kvc::test::RunResult o = kvc::test::runReader(
        octave, {"--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                 "files = {" + octaveFiles.str() + "};"
                 "for i = 1:numel(files); clear data_2; load('-v4', files{i});"
                 " d = real(data_2); k = 0:columns(d)-1;"
                 " printf('%d %d\\n', columns(d), isequal(d, [k/4; 2*k+1; -k])); end;"
                 " fflush(stdout);"},
        dir.path(), true);
    ASSERT_EQ(o.status, 0) << kvc::test::describe(o);
    std::ostringstream expected;
    for (long n : counts) expected << n << " 1\n";
    EXPECT_EQ(o.out, expected.str());
  }
}

// A file far larger than a block takes its points in larger blocks (each
// block costs a growth step per MiB of the file): 4000 points collected one
// at a time give some 450 blocks instead of 4000, each added with a few
// changes of the file, and the file is the one a single block gives.
TEST_F(MatWriterTest, LargeFileTakesLargerBlocks) {
  struct Counter {
    long changes = 0;
    static void after(void* self) { ++static_cast<Counter*>(self)->changes; }
  } counter;
  TempDir dir;
  const int points = 4000;
  MatWriterTestHooks h;
  h.pendingValues = 3;  // one point
  h.updateIntervalMs = int64_t(1) << 40;
  h.context = &counter;
  h.afterChange = &Counter::after;
  {
    HooksScope scope(h);
    writeCountingPoints(dir.file("r.mat"), points);
  }
  writeCountingPoints(dir.file("plain.mat"), points);
  EXPECT_TRUE(dir.read("r.mat") == dir.read("plain.mat"));
  // A block of one point takes at least six changes.
  EXPECT_LT(counter.changes, 6 * points / 3) << "the blocks did not grow";
}

// The clock the writer times its updates by, moved by the test.
struct FakeClock {
  int64_t ms = 0;
  static int64_t now(void* self) { return static_cast<FakeClock*>(self)->ms; }
};

// The points on the file under the result name (0 while there is none).
int32_t pointsOnDisk(const std::string& path) {
  if (!kvc::test::fileExists(path)) return 0;
  return kvc::test::matrixNamed(readMat(kvc::test::readFile(path)), "data_2").cols;
}

// A run declares its points on the file at least once a second of its
// clock, so that a kill loses at most the last second: after each point,
// every point emitted a second or more before is on the file, the first
// ones included (a slow run killed after a few seconds leaves a result).
// And not more often: the updates of a run are at most one per second
// since its start. The clock moves by the test's steps only, from an
// arbitrary start; the default buffer holds far more points than any case.
TEST_F(MatWriterTest, DeclaresItsPointsEverySecond) {
  const struct {
    const char* name;
    int64_t stepMs;  // clock time between two groups of points
    int perStep;     // points emitted at one reading of the clock
    int steps;
  } cases[] = {
      {"a point every millisecond", 1, 1, 2500},
      {"ten points every 250 ms", 250, 10, 20},
      {"a point every 999 ms", 999, 1, 8},
      {"a point every second", 1000, 1, 5},
      {"a point every 6 s", 6000, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyLayout s;
    s.states = {"x"};
    TinyModel m(s);
    TempDir dir;
    const std::string path = dir.file("r.mat");
    FakeClock clock;
    const int64_t start = 987654321;
    clock.ms = start;
    MatWriterTestHooks h;
    h.context = &clock;
    h.clockMs = &FakeClock::now;
    HooksScope scope(h);
    std::vector<int64_t> emittedAt;
    int updates = 0;
    int32_t declared = 0;
    const int points = c.steps * c.perStep;
    {
      simulation_result_mat w(path.c_str(), 0, 1);
      for (int k = 0; k < points; ++k) {
        if (k % c.perStep == 0) clock.ms += c.stepMs;
        m.d.timeValue = k, m.x[0] = 2.0 * k;
        w.emit();
        emittedAt.push_back(clock.ms);
        const int32_t now = pointsOnDisk(path);
        ASSERT_GE(now, declared) << "point " << k << ": the file lost points";
        if (now > declared) ++updates;
        declared = now;
        // Every point emitted at least a second ago is on the file.
        int32_t due = 0;
        while (due < static_cast<int32_t>(emittedAt.size()) && emittedAt[due] <= clock.ms - 1000) ++due;
        ASSERT_GE(declared, due) << "point " << k << " at " << clock.ms - start << " ms";
      }
      EXPECT_LE(updates, (clock.ms - start) / 1000) << "updates more often than once a second";
    }
    const std::vector<Matrix> mats = readMat(kvc::test::readFile(path));
    ASSERT_EQ(mats.size(), 6u);
    EXPECT_EQ(mats[5].cols, points);
    // Columns time, x, der(x): x of the last point.
    EXPECT_EQ(mats[5].reals().at(3 * (points - 1) + 1), 2.0 * (points - 1));
  }
}

// A last block that the file does not take (a size limit that the points
// collected so far pass): the destructor reports it with the message of a
// failed MAT file, and the file keeps the points that fit whole.
TEST_F(MatWriterTest, LastBlockThatDoesNotFitIsReported) {
  TinyLayout s;
  s.states = {"x"};
  TinyModel m(s);
  TempDir dir;
  const std::string path = dir.file("r.mat");
  std::string err;
  MatWriterTestHooks h;
  h.updateIntervalMs = int64_t(1) << 40;  // all points in one block at the end
  HooksScope scope(h);
  {
    // 398 bytes of header, then 24 bytes a point: 10 of 40 points fit.
    FileSizeLimit small(398 + 10 * 24 + 7);
    ASSERT_TRUE(small.set());
    std::unique_ptr<simulation_result_mat> w(new simulation_result_mat(path.c_str(), 0, 1));
    for (int k = 0; k < 40; ++k) {
      m.d.timeValue = k, m.x[0] = 2.0 * k;
      ASSERT_NO_THROW(w->emit());
    }
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(w.reset());
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "Error, couldn't write to output file " + path + ": File too large\n");
  EXPECT_TRUE(resultWriteFailed);
  const std::vector<Matrix> mats = readMat(kvc::test::readFile(path));
  ASSERT_EQ(mats.size(), 6u);
  EXPECT_EQ(mats[5].cols, 10);
  EXPECT_EQ(mats[5].reals().at(28), 18.0);  // x of point 9
}

// A header that the file does not take (a size limit below it) leaves no
// file behind and the one of an earlier run as it was, and is reported by
// the constructor.
TEST_F(MatWriterTest, HeaderThatDoesNotFitLeavesNoFile) {
  TinyLayout s;
  s.states = {"x"};
  TinyModel m(s);
  TempDir dir;
  const std::string path = dir.file("r.mat");
  dir.write("r.mat", "the result of an earlier run");
  // The header of this model is 398 bytes ("Aclass" 71, "name" 43,
  // "description" 89, "dataInfo" 125, "data_1" 43, "data_2" 27): limits
  // inside its first matrix and inside "data_2"'s header.
  for (rlim_t limit : {rlim_t(10), rlim_t(390)}) {
    SCOPED_TRACE(limit);
    bool thrown = false;
    {
      FileSizeLimit small(limit);
      ASSERT_TRUE(small.set());
      try {
        simulation_result_mat w(path.c_str(), 0, 1);
      } catch (const SimulationResultFileCloseException&) {
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"r.mat"});
    EXPECT_EQ(kvc::test::readFile(path), "the result of an earlier run");
  }
  // The same header without the limit, and one point of 3 values.
  {
    simulation_result_mat w(path.c_str(), 0, 1);
    w.emit();
  }
  EXPECT_EQ(kvc::test::readFile(path).size(), 398u + 24u);
  EXPECT_EQ(kvc::test::outputTicks, kvc::test::outputAccumulates);
}

}  // namespace
