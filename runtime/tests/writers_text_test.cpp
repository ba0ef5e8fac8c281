// The column set shared by all writers, the empty writer, and the two text
// writers (CSV and Ptolemy plot), checked byte for byte on tiny cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plot_stream.h"
#include "simulation_result_csv.h"
#include "simulation_result_plt.h"
#include "support/run_program.h"
#include "writers_fakes.h"
#include "writers_record.h"

namespace {

using kvc::test::TempDir;
using kvc::test::TinyModel;
using kvc::test::TinyLayout;

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { kvc::test::resetWriters(); }
};

// time, x, der(x): the example model of the CSV format.
TinyLayout stateOnly() {
  TinyLayout s;
  s.states = {"x"};
  return s;
}

// One variable of every recorded kind.
TinyLayout everyKind() {
  TinyLayout s;
  s.states = {"x"};
  s.algebraics = {"y"};
  s.intAlgebraics = {"i"};
  s.boolAlgebraics = {"b"};
  s.parameters = {"p"};
  return s;
}

std::vector<std::string> namesOf(const kvc_varInfo** names, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(names[i]->name);
  return out;
}

// ---- Column set -----------------------------------------------------------

TEST_F(WriterTest, ColumnsFollowTheFilterMarksInGroupOrder) {
  TinyLayout s;
  s.states = {"x1", "x2"};
  s.algebraics = {"y1", "y2", "y3"};
  s.intAlgebraics = {"i1"};
  s.boolAlgebraics = {"b1", "b2"};
  s.parameters = {"p"};
  struct Case {
    const char* what;
    std::vector<char> x, dx, y, i, b;
    std::vector<std::string> columns;
  } cases[] = {
      {"all written", {0, 0}, {0, 0}, {0, 0, 0}, {0}, {0, 0},
       {"time", "x1", "x2", "der(x1)", "der(x2)", "y1", "y2", "y3", "i1", "b1", "b2"}},
      {"none written: time stays", {1, 1}, {1, 1}, {1, 1, 1}, {1}, {1, 1}, {"time"}},
      {"any non-zero mark leaves out", {2, 0}, {0, 7}, {1, 0, 2}, {0}, {3, 0},
       {"time", "x2", "der(x1)", "y2", "i1", "b2"}},
  };
  for (const Case& c : cases) {
    TinyModel m(s);
    for (size_t k = 0; k < 2; ++k) m.xMarks[k] = c.x[k], m.dxMarks[k] = c.dx[k], m.bMarks[k] = c.b[k];
    for (size_t k = 0; k < 3; ++k) m.yMarks[k] = c.y[k];
    m.iMarks[0] = c.i[0];
    const int n = countRecordedColumns(&m.d);
    ASSERT_EQ(n, static_cast<int>(c.columns.size())) << c.what;
    const kvc_varInfo** names = calcDataNames(n);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(namesOf(names, n), c.columns) << c.what;
    EXPECT_EQ(names[0], &timeValName);
    std::free(names);
  }
}

TEST_F(WriterTest, TimeColumnDescription) {
  EXPECT_EQ(timeValName.id, 0);
  EXPECT_STREQ(timeValName.name, "time");
  EXPECT_STREQ(timeValName.comment, "Simulation time [s]");
  EXPECT_STREQ(timeValName.info.filename, "");
  EXPECT_EQ(timeValName.info.startline, -1);
  EXPECT_EQ(timeValName.info.endcol, -1);
  EXPECT_EQ(timeValName.info.readonly, 0);
}

// ---- Empty writer -----------------------------------------------------------

TEST_F(WriterTest, EmptyWriterOnlyShiftsThePoints) {
  TinyModel m(stateOnly());
  TempDir dir;
  const std::string path = dir.file("never.txt");
  {
    simulation_result_empty w(path.c_str(), 10);
    EXPECT_STREQ(w.result_type(), "no result file");
    for (int k = 0; k < 3; ++k) w.emit();
  }
  EXPECT_EQ(kvc::test::extrapolationShifts, 3);
  EXPECT_EQ(kvc::test::outputTicks, 0);
  EXPECT_FALSE(kvc::test::fileExists(path));
}

// ---- CSV ------------------------------------------------------------------------

TEST_F(WriterTest, CsvTextByteForByte) {
  TinyModel m(stateOnly());
  TempDir dir;
  const std::string path = dir.file("r.csv");
  {
    simulation_result_csv w(path.c_str(), 4);
    EXPECT_STREQ(w.result_type(), "csv");
    m.d.timeValue = 0, m.x[0] = 1, m.dx[0] = -1;
    w.emit();
    m.d.timeValue = 0.1, m.x[0] = 0.9, m.dx[0] = -1.0 / 3.0;
    w.emit();
  }
  EXPECT_EQ(kvc::test::readFile(path),
            "\"time\",\"x\",\"der(x)\",\n"
            "0,1,-1,\n"
            "0.1,0.9,-0.3333333333333333,\n");
  // One shift per point; the clock brackets every emit and the close.
  EXPECT_EQ(kvc::test::extrapolationShifts, 2);
  EXPECT_EQ(kvc::test::outputTicks, 3);
  EXPECT_EQ(kvc::test::outputAccumulates, 3);
  EXPECT_FALSE(resultWriteFailed);
}

TEST_F(WriterTest, CsvLinesOfEveryKindAndFilter) {
  struct Case {
    const char* what;
    std::vector<char> marks;  // x, der(x), y, i, b
    const char* text;
  } cases[] = {
      {"all", {0, 0, 0, 0, 0},
       "\"time\",\"x\",\"der(x)\",\"y\",\"i\",\"b\",\n0.25,1e-05,-2.5e+20,12345.678,-3,1,\n"
       "0.5,1e-05,-2.5e+20,12345.678,7,0,\n"},
      {"only time", {1, 1, 2, 1, 1}, "\"time\",\n0.25,\n0.5,\n"},
      {"integer and boolean", {1, 1, 1, 0, 0}, "\"time\",\"i\",\"b\",\n0.25,-3,1,\n0.5,7,0,\n"},
  };
  for (const Case& c : cases) {
    TinyModel m(everyKind());
    m.xMarks[0] = c.marks[0], m.dxMarks[0] = c.marks[1], m.yMarks[0] = c.marks[2];
    m.iMarks[0] = c.marks[3], m.bMarks[0] = c.marks[4];
    m.x[0] = 1e-5, m.dx[0] = -2.5e20, m.y[0] = 12345.678;
    TempDir dir;
    const std::string path = dir.file("r.csv");
    {
      simulation_result_csv w(path.c_str(), 2);
      m.d.timeValue = 0.25, m.ia[0] = -3, m.ba[0] = 1;
      w.emit();
      m.d.timeValue = 0.5, m.ia[0] = 7, m.ba[0] = 0;
      w.emit();
    }
    EXPECT_EQ(kvc::test::readFile(path), c.text) << c.what;
  }
}

TEST_F(WriterTest, CsvWithoutPointsAndUnusualNames) {
  TinyLayout s;
  s.algebraics = {"a\"b", "c,d", "'跳ねるボール'.h"};
  TinyModel m(s);
  TempDir dir;
  const std::string path = dir.file("r.csv");
  {
    simulation_result_csv w(path.c_str(), 0);
    w.emit();
  }
  // Names are written unchanged inside the quotes.
  const std::string text = kvc::test::readFile(path);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "\"time\",\"a\"b\",\"c,d\",\"'跳ねるボール'.h\",\n");
  // Without a point the writer leaves no file (see writers_lifecycle_test).
  std::remove(path.c_str());
  { simulation_result_csv w(path.c_str(), 0); }
  EXPECT_FALSE(kvc::test::fileExists(path));
}

TEST_F(WriterTest, CsvFileThatCannotBeCreated) {
  TinyModel m(stateOnly());
  TempDir dir;
  const std::string path = dir.file("no/such/dir/r.csv");
  testing::internal::CaptureStderr();
  EXPECT_THROW(simulation_result_csv(path.c_str(), 1), SimulationResultFileOpenException);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, couldn't create output file: [" + path + "] because of No such file or directory\n");
}

TEST_F(WriterTest, CsvWriteFailureIsReportedNotIgnored) {
  TinyModel m(stateOnly());
  testing::internal::CaptureStderr();
  {
    simulation_result_csv w("/dev/full", 1);
    for (int k = 0; k < 10; ++k) w.emit();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, couldn't write to output file /dev/full: No space left on device\n");
  EXPECT_TRUE(resultWriteFailed);
}

// A run killed (SIGKILL, a crash) leaves in its file what the writer has
// handed to the system by then. The writer hands over whole lines only, so
// the file ends with a line end after every point, whatever moment the kill
// comes at; a stream's buffer would be handed over when full, ending in the
// middle of a number (-5.04 read for -5.043822502561797e-07). Some 360 kB
// of rows: the buffer (256 KiB) is handed over during the run, not only at
// the end.
TEST_F(WriterTest, CsvHandsTheSystemWholeLinesOnly) {
  TinyModel m(everyKind());
  TempDir dir;
  const std::string path = dir.file("r.csv");
  int fd = -1;
  std::vector<off_t> sizes;  // each size the file had after a point
  {
    simulation_result_csv w(path.c_str(), 6000);
    for (int k = 0; k < 6000; ++k) {
      m.d.timeValue = k * 0.1;
      m.d.states[0] = 1.0 / (k + 1);
      m.d.statesDerivatives[0] = -5.043822502561797e-07 * k;
      m.d.algebraics[0] = k * 1e-7;
      m.d.intVariables.algebraics[0] = k;
      m.d.boolVariables.algebraics[0] = static_cast<signed char>(k % 2);
      w.emit();
      // The file took the result name at the first point.
      if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      if (sizes.empty() || sizes.back() != st.st_size) {
        sizes.push_back(st.st_size);
        char last = 0;
        ASSERT_EQ(pread(fd, &last, 1, st.st_size - 1), 1);
        ASSERT_EQ(last, '\n') << "the file ends inside a line at " << st.st_size << " bytes, after point " << k;
      }
    }
  }
  close(fd);
  EXPECT_GE(sizes.size(), 2u) << "the rows were handed over only at the end";
  const std::string text = kvc::test::readFile(path);
  EXPECT_EQ(kvc::test::splitLines(text).size(), 6001u);
  EXPECT_FALSE(resultWriteFailed);
}

// Points k = 0 .. n - 1 of every kind, with texts of different lengths.
template <class Writer>
void writePoints(TinyModel& m, Writer& w, int n) {
  for (int k = 0; k < n; ++k) {
    m.d.timeValue = k * 0.1;
    m.d.states[0] = 1.0 / (k + 1);
    m.d.statesDerivatives[0] = -k;
    m.d.algebraics[0] = k * 1e-7;
    m.d.intVariables.algebraics[0] = k;
    m.d.boolVariables.algebraics[0] = static_cast<signed char>(k % 2);
    w.emit();
  }
}

// The writer's file of n points, written without a limit.
template <class Writer>
std::string fileOf(TinyModel& m, const std::string& path, int n) {
  {
    Writer w(path.c_str(), n);
    writePoints(m, w, n);
  }
  return kvc::test::readFile(path);
}

// A file-size limit (a quota, a disk seen as full) stops a text file in the
// middle of a line. The writer reports it and leaves a file that holds
// exactly the points that fit whole: the CSV file is cut back to its last
// complete line; the plt file, written at the end, is written again with as
// many points as fit, its header declaring them. Each file equals the one
// the writer makes of that many points, and one point more would not fit. A
// limit below the first complete line leaves an empty file.
TEST_F(WriterTest, TextFilesUnderAFileSizeLimitKeepEveryWholePoint) {
  // Some 360 kB of CSV text: more than the stream's buffer (256 KiB), so a
  // small limit fails at a row and one above the buffer at the close.
  const int kPoints = 6000;
  const struct {
    const char* format;
    rlim_t limit;
  } cases[] = {{"csv", 10},    {"csv", 40000}, {"csv", 40007}, {"csv", 300001},
               {"plt", 10},    {"plt", 40000}, {"plt", 40007}, {"plt", 300001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " limit " + std::to_string(c.limit));
    const bool csv = std::string(c.format) == "csv";
    TinyModel m(everyKind());
    TempDir dir;
    const std::string path = dir.file(std::string("limited.") + c.format);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);  // the programs ignore it too
    rlimit small = saved;
    small.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    resultWriteFailed = false;
    kvc::test::StderrPipe capture;
    bool raised = false;
    try {
      if (csv) {
        simulation_result_csv w(path.c_str(), kPoints);
        try {
          writePoints(m, w, kPoints);
        } catch (const SimulationResultFileCloseException&) {
          raised = true;  // the row that did not fit
        }
      } else {
        simulation_result_plt w(path.c_str(), kPoints);
        writePoints(m, w, kPoints);
      }
    } catch (const SimulationResultFileCloseException&) {
      raised = true;  // the CSV header itself
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    const std::string err = capture.take();
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(err, "Error, couldn't write to output file " + path + ": File too large\n");
    EXPECT_TRUE(resultWriteFailed || raised);
    const std::string file = kvc::test::readFile(path);
    EXPECT_LE(file.size(), c.limit);
    if (c.limit < 40) {
      EXPECT_EQ(file, "");
      continue;
    }
    // n points: header and n lines (CSV); the plt file declares n.
    size_t n = 0;
    if (csv) {
      ASSERT_FALSE(file.empty());
      ASSERT_EQ(file.back(), '\n');
      n = kvc::test::splitLines(file).size() - 1;
    } else {
      std::vector<std::string> lines = kvc::test::splitLines(file);
      ASSERT_GE(lines.size(), 2u);
      ASSERT_EQ(lines[1].rfind("#IntervalSize=", 0), 0u) << lines[1];
      n = std::stoul(lines[1].substr(14));
    }
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<size_t>(kPoints));
    const std::string whole = dir.file(std::string("whole.") + c.format);
    const int k = static_cast<int>(n);
    EXPECT_EQ(file, csv ? fileOf<simulation_result_csv>(m, whole, k)
                        : fileOf<simulation_result_plt>(m, whole, k));
    const size_t oneMore = csv ? fileOf<simulation_result_csv>(m, whole, k + 1).size()
                               : fileOf<simulation_result_plt>(m, whole, k + 1).size();
    EXPECT_GT(oneMore, c.limit) << "one more point would have fitted";
  }
}

TEST_F(WriterTest, WritersKeepTheirOwnCopyOfTheFileName) {
  TinyModel m(stateOnly());
  TempDir dir;
  std::string name = dir.file("own.csv");
  std::string plt = dir.file("own.plt");
  std::unique_ptr<simulation_result> csv(new simulation_result_csv(&name[0], 1));
  std::unique_ptr<simulation_result> ptolemy(new simulation_result_plt(&plt[0], 1));
  name.assign(name.size(), 'Z');  // the caller's text changes
  plt.assign(plt.size(), 'Z');
  csv->emit();
  ptolemy->emit();
  csv.reset();
  ptolemy.reset();
  EXPECT_TRUE(kvc::test::fileExists(dir.file("own.csv")));
  EXPECT_TRUE(kvc::test::fileExists(dir.file("own.plt")));
  EXPECT_FALSE(resultWriteFailed);
}

// ---- Ptolemy plot ---------------------------------------------------------------

const char kPltHeader[] =
    "#Ptolemy Plot file, generated by Kestrova\n";

TEST_F(WriterTest, PltTextByteForByte) {
  TinyModel m(everyKind());
  m.yMarks[0] = 1;  // y left out
  TempDir dir;
  const std::string path = dir.file("r.plt");
  {
    simulation_result_plt w(path.c_str(), 8);
    EXPECT_STREQ(w.result_type(), "plt");
    m.d.timeValue = 0, m.x[0] = 1, m.dx[0] = -1.0 / 3.0, m.ia[0] = 3, m.ba[0] = 1;
    w.emit();
    m.d.timeValue = 0.5, m.x[0] = 0.9, m.dx[0] = 1e-300, m.ia[0] = -3, m.ba[0] = 0;
    w.emit();
  }
  EXPECT_EQ(kvc::test::readFile(path),
            std::string(kPltHeader) +
                "#IntervalSize=2\n"
                "TitleText: Kestrova simulation plot\n"
                "XLabel: t\n"
                "\n"
                "DataSet: time\n0, 0\n0.5, 0.5\n\n"
                "DataSet: x\n0, 1\n0.5, 0.9\n\n"
                "DataSet: der(x)\n0, -0.3333333333333333\n0.5, 1e-300\n\n"
                "DataSet: i\n0, 3\n0.5, -3\n\n"
                "DataSet: b\n0, 1\n0.5, 0\n\n");
  EXPECT_EQ(kvc::test::extrapolationShifts, 2);
  EXPECT_EQ(kvc::test::outputTicks, 4);  // constructor, two emits, destructor
  EXPECT_EQ(kvc::test::outputAccumulates, 4);
  EXPECT_FALSE(resultWriteFailed);
}

TEST_F(WriterTest, PltWithoutPointsAndWithNegativeExpectedCount) {
  struct Case {
    int expected;
    std::string warnings;
  } cases[] = {
      {100, ""},
      {0, ""},
      {-500,
       "Warning automatic output steps not supported in Kestrova yet.\n"
       "Attempt to solve this by allocating large amount of result data.\n"},
  };
  for (const Case& c : cases) {
    TinyModel m(stateOnly());
    TempDir dir;
    const std::string path = dir.file("r.plt");
    testing::internal::CaptureStderr();
    { simulation_result_plt w(path.c_str(), c.expected); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.expected;
    // Without a point no file is written (see writers_lifecycle_test).
    EXPECT_FALSE(kvc::test::fileExists(path)) << c.expected;
    EXPECT_FALSE(resultWriteFailed);
  }
}

// Growth happens at points 1003 (to 3402), 3403 (to 6762) and 6763; every
// point recorded before a growth must survive it. Also a start from 0.
TEST_F(WriterTest, PltPointsSurviveGrowth) {
  for (int expected : {1002, 0}) {
    TinyModel m(stateOnly());
    TempDir dir;
    const std::string path = dir.file("r.plt");
    const int points = 7000;
    {
      simulation_result_plt w(path.c_str(), expected);
      for (int k = 0; k < points; ++k) {
        m.d.timeValue = k;
        m.x[0] = 0.5 * k;
        m.dx[0] = -k;
        w.emit();
      }
    }
    std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(path));
    ASSERT_EQ(lines.size(), 5u + 3u * (points + 2u));
    EXPECT_EQ(lines[1], "#IntervalSize=7000");
    size_t xSet = 5 + (points + 2);
    ASSERT_EQ(lines[xSet], "DataSet: x");
    bool allGood = true;
    for (int k = 0; k < points && allGood; ++k) {
      char want[64];
      std::snprintf(want, sizeof want, "%d, %.16g", k, 0.5 * k);
      allGood = lines[xSet + 1 + k] == want;
      EXPECT_EQ(lines[xSet + 1 + k], want) << "point " << k << " expected " << expected;
    }
  }
}

// A path that cannot be created fails at once, before the run; a file that
// cannot take its text fails when it is written at the end, without a throw.
TEST_F(WriterTest, PltFileFailures) {
  TempDir dir;
  const std::string missing = dir.file("no/such/dir/r.plt");
  {
    TinyModel m(stateOnly());
    testing::internal::CaptureStderr();
    EXPECT_THROW(simulation_result_plt(missing.c_str(), 10), SimulationResultFileOpenException);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error, couldn't create output file: [" + missing +
                  "] because of No such file or directory\n");
  }
  TinyModel m(stateOnly());
  resultWriteFailed = false;
  std::unique_ptr<simulation_result_plt> w(new simulation_result_plt("/dev/full", 10));
  for (int k = 0; k < 5000; ++k) w->emit();  // more text than one buffer of the C library
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(w.reset());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, couldn't write to output file /dev/full: No space left on device\n");
  EXPECT_TRUE(resultWriteFailed);
  EXPECT_EQ(kvc::test::outputTicks, kvc::test::outputAccumulates);
}

// The address space the process maps now (VmSize), in bytes.
size_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      break;
    }
  }
  return kib << 10;
}

// The expected point count comes from the init file. A run whose points
// cannot fit in memory is refused before anything is reserved or created,
// with a message that names the formats that write as they go; any other
// run starts with a small reservation (at most 8 MiB), whatever it expects.
TEST_F(WriterTest, PltExpectedCountNeverReservesMuchUpFront) {
  TinyLayout wide;
  for (int i = 0; i < 4000; ++i) wide.algebraics.push_back("y" + std::to_string(i));
  TempDir dir;
  const std::string path = dir.file("r.plt");
  // 2^30 points of 4001 values are 34 TB: no machine holds half of it.
  const struct {
    TinyLayout layout;
    int expected;
    bool refused;
  } cases[] = {
      {wide, INT_MAX, true},
      {wide, INT_MIN, true},  // |INT_MIN| with the warning
      {stateOnly(), 20000000, false},  // 10^7 points of 3 values: 240 MB expected
      {wide, 20000, false},            // 10^4 points of 4001 values: 320 MB expected
  };
  for (const auto& c : cases) {
    TinyModel m(c.layout);
    std::remove(path.c_str());
    testing::internal::CaptureStderr();
    if (c.refused) {
      EXPECT_THROW(simulation_result_plt(path.c_str(), c.expected), SimulationResultMallocException);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("more than half of this machine's"), std::string::npos) << err;
      EXPECT_NE(err.find("\"csv\" or \"mat\""), std::string::npos) << err;
      EXPECT_FALSE(kvc::test::fileExists(path));
      continue;
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
#if !defined(__SANITIZE_ADDRESS__)
    // Room for what the process maps now and a small start (64 MiB), not
    // for the expected points.
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(mappedBytes()) + (rlim_t(64) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &small), 0);
#endif
    std::unique_ptr<simulation_result_plt> w;
    EXPECT_NO_THROW(w.reset(new simulation_result_plt(path.c_str(), c.expected)));
    for (int k = 0; w && k < 3; ++k) w->emit();
    w.reset();
    setrlimit(RLIMIT_AS, &saved);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(dir.read("r.plt").find("#IntervalSize=3\n"), std::string::npos);
  }
  EXPECT_EQ(kvc::test::outputTicks, kvc::test::outputAccumulates);
}

TEST_F(WriterTest, PltLineFormat) {
  TempDir dir;
  const std::string path = dir.file("line.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  simulation_result_plt::printPltLine(f, 0.1, 3);
  simulation_result_plt::printPltLine(f, -0.0, 1e22);
  std::fclose(f);
  EXPECT_EQ(kvc::test::readFile(path), "0.1, 3\n-0, 1e+22\n");
}

}  // namespace
