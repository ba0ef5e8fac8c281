// The model-info and profiling report of a model built for time measurement
// (test model Timed: two functions, one profiled block, names that need XML
// escaping): the XML parsed back and its line layout, the gnuplot script,
// the binary data file against the layout the report declares, the outside
// tools (gnuplot, xsltproc; the test command installs them) and the
// program's exit status.
// Qt's keyword macros (emit) would clash with the result writer's emit().
#define QT_NO_KEYWORDS
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_info.h"
#include "solver_test_support.h"
#include "standard_streams.h"
#include "support/little_endian.h"
#include "support/own_mount.h"
#include "support/readme.h"


namespace {

// ---- A small element tree read with a real XML parser -----------------------

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<Element> kids;

  const Element& kid(const std::string& n) const {
    for (const Element& k : kids)
      if (k.name == n) return k;
    throw std::runtime_error("no element " + n + " in " + name);
  }
  std::vector<std::string> kidNames() const {
    std::vector<std::string> v;
    for (const Element& k : kids) v.push_back(k.name);
    return v;
  }
};

struct Parsed {
  Element root;
  std::string error;  // empty when the document is well-formed
  bool sawDtd = false;
};

Parsed parseXml(const std::string& bytes) {
  Parsed p;
  QXmlStreamReader r(QByteArray::fromStdString(bytes));
  std::vector<Element> stack;
  while (!r.atEnd()) {
    switch (r.readNext()) {
      case QXmlStreamReader::DTD: p.sawDtd = true; break;
      case QXmlStreamReader::StartElement: {
        Element e;
        e.name = r.name().toString().toStdString();
        for (const QXmlStreamAttribute& a : r.attributes())
          e.attrs[a.name().toString().toStdString()] = a.value().toString().toStdString();
        stack.push_back(e);
        break;
      }
      case QXmlStreamReader::Characters:
        if (!stack.empty() && !r.isWhitespace()) stack.back().text += r.text().toString().toStdString();
        break;
      case QXmlStreamReader::EndElement: {
        Element e = stack.back();
        stack.pop_back();
        if (stack.empty()) p.root = e;
        else stack.back().kids.push_back(e);
        break;
      }
      default: break;
    }
  }
  if (r.hasError()) p.error = r.errorString().toStdString() + " at line " + std::to_string(r.lineNumber());
  return p;
}

// The names in a folder.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// ---- Little-endian fields of the binary data file -----------------------------

using kvc::test::leF64;
using kvc::test::leU32;

// Sets (or with a null value removes) an environment variable for the scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

const char kDoctypeLine[] =
    "<!DOCTYPE doc [  <!ELEMENT simulation (modelinfo, variables, functions, equations)>  "
    "<!ATTLIST variable id ID #REQUIRED>  <!ELEMENT equation (refs)>  "
    "<!ATTLIST equation id ID #REQUIRED>  <!ELEMENT profileblocks (profileblock*)>  "
    "<!ELEMENT profileblock (refs, ncall, time, maxTime)>  <!ELEMENT refs (ref*)>  "
    "<!ATTLIST ref refid IDREF #REQUIRED>  ]>";

// Indentation of a tag line by its parent and its own element name; "*"
// stands for any element under that parent.
int expectedIndent(const std::string& parent, const std::string& name) {
  static const std::map<std::string, int> table = {
      {"/simulation", 0},          {"simulation/*", 0},        {"modelinfo/*", 2},
      {"profilingdataheader/*", 2}, {"format/*", 4},            {"variables/*", 2},
      {"variable/info", 4},        {"functions/*", 2},         {"function/info", 6},
      {"function/*", 4},           {"equations/*", 2},         {"equation/refs", 4},
      {"refs/ref", 6},             {"profileblocks/*", 2},     {"profileblock/*", 4},
  };
  auto it = table.find(parent + "/" + name);
  if (it == table.end()) it = table.find(parent + "/*");
  return it == table.end() ? -1 : it->second;
}

// Checks the byte layout of the body: one element per line, indented as
// the table says, opening and closing tag alike.
void checkIndentation(const std::string& xml) {
  std::vector<std::string> lines = kvc::test::splitLines(xml);
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> open = {""};
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    SCOPED_TRACE("line " + std::to_string(k + 1) + ": " + line);
    size_t indent = line.find_first_not_of(' ');
    ASSERT_NE(indent, std::string::npos);
    ASSERT_EQ(line[indent], '<');
    const bool closing = line[indent + 1] == '/';
    const size_t nameAt = indent + (closing ? 2 : 1);
    const std::string name = line.substr(nameAt, line.find_first_of(" />", nameAt) - nameAt);
    if (closing) {
      ASSERT_EQ(open.back(), name);
      open.pop_back();
    }
    EXPECT_EQ(static_cast<int>(indent), expectedIndent(open.back(), name));
    const bool selfContained =
        closing || line.compare(line.size() - 2, 2, "/>") == 0 || line.find("</" + name + ">") != std::string::npos;
    if (!selfContained) open.push_back(name);
  }
  EXPECT_EQ(open.size(), 1u);
}

// ---- The report written in process --------------------------------------------

class ModelInfo : public solvertest::TimedModelTest {
 protected:
  void SetUp() override {
    TimedModelTest::SetUp();
    globalData->states[0] = 1.0;
    globalData->parameters[0] = 1.0;
  }

  // The run as the driver times it: Euler from 0 to 1 in four steps.
  void timedRun() {
    rt_tick(CLOCK_TOTAL);
    rt_tick(CLOCK_PREINIT);
    ASSERT_EQ(runSolver(0.0, 1.0, 0.25, 1), 0);
    rt_accumulate(CLOCK_TOTAL);
  }

  struct Report {
    int result;
    std::string out, err;
  };
  Report report(const char* xmlFile = "Timed_prof.xml", const char* plotFile = "Timed_prof.plt",
                const char* method = "euler") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Report r;
    r.result = printModelInfo(globalData, xmlFile, plotFile, method);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

};

// One row per model shape: the whole test model, and the same record with
// no functions, no profile blocks and no equations.
struct Shape {
  const char* label;
  bool empty;
  std::vector<std::pair<std::string, std::string>> format;  // (type, text)
  std::vector<std::string> functionIds;
  std::vector<std::string> equationIds;
  std::vector<std::string> blockRefs;
  std::vector<std::string> scriptTail;  // the lines after the step series
  sim_int n;
};

const char kStepThumb[] = "set output 'Timed_prof.999.thumb.png'";

// A y range whose upper end depends on the measured times: "set yrange
// [0:" and a positive number.
const char kMeasuredRange[] = "set yrange [0:measured]";

// The lines of a series: its ranges (the four Euler steps of the run end at
// 0.25, 0.5, 0.75 and 1; times from zero up, a series that stays zero from
// 0 to 1), the thumbnail without tics and margins, then the SVG with them.
std::vector<std::string> seriesLines(const std::string& id, const std::string& format, int column,
                                     const std::string& yrange = kMeasuredRange) {
  const std::string plot =
      "plot 'Timed_prof.data' binary format='" + format + "' using 1:" + std::to_string(column) + " w l lw 1";
  return {"set xrange [0.25:1]",
          yrange,
          "set terminal png size 32,32",
          "unset xtics",
          "unset ytics",
          "set margins 0,0,0,0",
          "set output 'Timed_prof." + id + ".thumb.png'",
          plot,
          "set terminal svg",
          "set xtics",
          "set ytics",
          "set margins -1,-1,-1,-1",
          "set output 'Timed_prof." + id + ".svg'",
          plot};
}

// Whether the script's lines are the expected ones, kMeasuredRange standing
// for a y range from 0 to a positive number.
bool scriptMatches(const std::vector<std::string>& script, const std::vector<std::string>& expected) {
  if (script.size() != expected.size()) return false;
  for (size_t k = 0; k < script.size(); ++k) {
    if (expected[k] != kMeasuredRange) {
      if (script[k] != expected[k]) return false;
      continue;
    }
    double top = 0;
    char close = 0, extra = 0;
    if (std::sscanf(script[k].c_str(), "set yrange [0:%lf%c%c", &top, &close, &extra) != 2 || close != ']' ||
        !(top > 0))
      return false;
  }
  return true;
}

std::vector<Shape> shapes() {
  const std::string full = "%*uint32%2double%*3uint32%3double";
  std::vector<std::string> tail;
  // Timed.unused never runs: its times stay zero.
  for (auto s : {seriesLines("1010", full, 3), seriesLines("1011", full, 4, "set yrange [0:1]"),
                 seriesLines("1008", full, 5)})
    tail.insert(tail.end(), s.begin(), s.end());
  return {
      {"two functions and one block",
       false,
       {{"uint32", "step"},
        {"double", "time"},
        {"double", "cpu time"},
        {"uint32", "Timed.rate (calls)"},
        {"uint32", "Timed.unused<&> (calls)"},
        {"uint32", "SES_SIMPLE_ASSIGN 1 (calls)"},
        {"double", "Timed.rate (cpu time)"},
        {"double", "Timed.unused<&> (cpu time)"},
        {"double", "SES_SIMPLE_ASSIGN 1 (cpu time)"}},
       {"1010", "1011"},
       {"1007", "1008", "1009"},
       {"1008"},
       tail,
       3},
      {"no functions, blocks or equations",
       true,
       {{"uint32", "step"}, {"double", "time"}, {"double", "cpu time"}},
       {},
       {},
       {},
       {},
       0},
  };
}

TEST_F(ModelInfo, ReportOfEachModelShape) {
  timedRun();
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.label);
    sim_DATA record = *globalData;
    if (shape.empty) record.nFunctions = record.nProfileBlocks = record.nEquations = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EnvVar noHome("VIDIDOZORIDO", nullptr);
    int result = printModelInfo(&record, "Timed_prof.xml", "Timed_prof.plt", "euler & <co>");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "Warning: Failed to generate html version of profiling results: VIDIDOZORIDO missing\n");
    // No page, so no line that points to one.
    EXPECT_EQ(out, "");

    const std::string xml = dir_.read("Timed_prof.xml");
    // The document type declaration is the first line, 348 bytes with its line end.
    ASSERT_EQ(xml.compare(0, sizeof kDoctypeLine - 1, kDoctypeLine), 0) << xml.substr(0, 400);
    EXPECT_EQ(xml.find('\n'), 347u);
    checkIndentation(xml);

    Parsed p = parseXml(xml);
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.sawDtd);
    const Element& sim = p.root;
    ASSERT_EQ(sim.name, "simulation");
    EXPECT_EQ(sim.kidNames(), (std::vector<std::string>{"modelinfo", "profilingdataheader", "variables",
                                                        "functions", "equations", "profileblocks"}));

    const Element& info = sim.kid("modelinfo");
    EXPECT_EQ(info.kidNames(),
              (std::vector<std::string>{"name", "prefix", "date", "method", "overheadTime", "preinitTime",
                                        "initTime", "eventTime", "outputTime", "linearizeTime", "totalTime",
                                        "totalStepsTime", "numStep", "maxTime"}));
    EXPECT_EQ(info.kid("name").text, "'Timed<&>' 計時");
    EXPECT_EQ(info.kid("prefix").text, "Timed");
    EXPECT_EQ(info.kid("method").text, "euler & <co>");
    int year, mon, day, h, m, s;
    char tail;
    EXPECT_EQ(std::sscanf(info.kid("date").text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &mon, &day, &h,
                          &m, &s, &tail),
              6)
        << info.kid("date").text;
    // Times are written with six decimals, the longest step with nine.
    EXPECT_EQ(info.kid("totalTime").text.size() - info.kid("totalTime").text.find('.'), 7u);
    EXPECT_EQ(info.kid("maxTime").text.size() - info.kid("maxTime").text.find('.'), 10u);
    // Four steps; the whole run outlasts its steps, and no step outlasts them all.
    EXPECT_EQ(info.kid("numStep").text, "4");
    const double total = std::stod(info.kid("totalTime").text);
    const double steps = std::stod(info.kid("totalStepsTime").text);
    const double longest = std::stod(info.kid("maxTime").text);
    EXPECT_GT(total, 0.0);
    EXPECT_LE(steps, total + 1e-6);  // six decimals: rounding of each value
    EXPECT_LE(longest, steps + 1e-6);
    EXPECT_GT(longest, 0.0);

    const Element& header = sim.kid("profilingdataheader");
    EXPECT_EQ(header.kid("filename").text, "Timed_prof.data");
    std::vector<std::pair<std::string, std::string>> format;
    for (const Element& e : header.kid("format").kids) format.push_back({e.name, e.text});
    EXPECT_EQ(format, shape.format);

    // Variables: every table in order, names and comments unchanged by the escaping.
    const Element& vars = sim.kid("variables");
    std::vector<std::string> ids, names;
    for (const Element& v : vars.kids) {
      ids.push_back(v.attrs.at("id"));
      names.push_back(v.attrs.at("name"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1000", "1001", "1002", "1003", "1004", "1005", "1006"}));
    EXPECT_EQ(names,
              (std::vector<std::string>{"y", "der(y)", "'2·y & <more>'", "k", "n", "'速い'", "label"}));
    EXPECT_EQ(vars.kids[0].attrs.at("comment"), "the \"level\" that decays");
    EXPECT_EQ(vars.kids[2].attrs.at("comment"), "twice y's value");
    const Element& varInfo = vars.kids[1].kid("info");
    EXPECT_EQ(varInfo.attrs, (std::map<std::string, std::string>{{"filename", "Timed.mo"},
                                                                 {"startline", "2"},
                                                                 {"startcol", "3"},
                                                                 {"endline", "2"},
                                                                 {"endcol", "40"},
                                                                 {"readonly", "writable"}}));

    const Element& functions = sim.kid("functions");
    std::vector<std::string> functionIds;
    for (const Element& f : functions.kids) functionIds.push_back(f.attrs.at("id"));
    EXPECT_EQ(functionIds, shape.functionIds);
    std::vector<std::string> equationIds;
    for (const Element& e : sim.kid("equations").kids) equationIds.push_back(e.attrs.at("id"));
    EXPECT_EQ(equationIds, shape.equationIds);
    std::vector<std::string> blockRefs;
    for (const Element& b : sim.kid("profileblocks").kids) blockRefs.push_back(b.kid("ref").attrs.at("refid"));
    EXPECT_EQ(blockRefs, shape.blockRefs);

    if (!shape.empty) {
      const Element& rate = functions.kids[0];
      const Element& unused = functions.kids[1];
      EXPECT_EQ(rate.kidNames(), (std::vector<std::string>{"name", "ncall", "time", "maxTime", "info"}));
      EXPECT_EQ(unused.kid("name").text, "Timed.unused<&>");
      EXPECT_EQ(rate.kid("info").attrs.at("readonly"), "readonly");
      EXPECT_EQ(unused.kid("info").attrs.at("readonly"), "writable");
      EXPECT_EQ(rate.kid("info").attrs.at("endline"), "12");
      // The derivative and the profiled block run together; the unused
      // function never runs. At least one call per step.
      const Element& block = sim.kid("profileblocks").kids[0];
      EXPECT_GE(std::stoi(rate.kid("ncall").text), 4);
      EXPECT_EQ(block.kid("ncall").text, rate.kid("ncall").text);
      EXPECT_EQ(unused.kid("ncall").text, "0");
      EXPECT_EQ(unused.kid("time").text, "0.000000000");
      EXPECT_LE(std::stod(rate.kid("maxTime").text), std::stod(rate.kid("time").text));
      const Element& eq = sim.kid("equations").kids[1];
      EXPECT_EQ(eq.attrs.at("name"), "SES_SIMPLE_ASSIGN 1");
      ASSERT_EQ(eq.kid("refs").kids.size(), 1u);
      EXPECT_EQ(eq.kid("refs").kids[0].attrs.at("refid"), "1002");
      EXPECT_TRUE(sim.kid("equations").kids[2].kid("refs").kids.empty());
    }

    // The script: the head, then fourteen lines per series.
    std::vector<std::string> script = kvc::test::splitLines(dir_.read("Timed_prof.plt"));
    std::vector<std::string> expected = {"set terminal svg", "set nokey"};
    const std::string stepFormat = shape.n == 0 ? "%*uint32%2double%*0uint32%0double"
                                                : "%*uint32%2double%*3uint32%3double";
    for (const std::string& l : seriesLines("999", stepFormat, 2)) expected.push_back(l);
    expected.insert(expected.end(), shape.scriptTail.begin(), shape.scriptTail.end());
    EXPECT_TRUE(scriptMatches(script, expected)) << dir_.read("Timed_prof.plt");
    EXPECT_EQ(script.at(8), kStepThumb);
  }
}

// The data file holds one record per step in the layout the report's header
// declares, and the report counts every one of them.
TEST_F(ModelInfo, DataFileMatchesDeclaredLayout) {
  timedRun();
  EnvVar noHome("VIDIDOZORIDO", nullptr);
  ASSERT_EQ(report().result, 0);
  Parsed p = parseXml(dir_.read("Timed_prof.xml"));
  ASSERT_EQ(p.error, "");
  size_t recordSize = 0;
  for (const Element& e : p.root.kid("profilingdataheader").kid("format").kids)
    recordSize += e.name == "uint32" ? 4 : e.name == "double" ? 8 : 1000;
  EXPECT_EQ(recordSize, 20u + 12u * 3u);
  const std::string data = dir_.read("Timed_prof.data");
  ASSERT_GT(data.size(), 0u);
  ASSERT_EQ(data.size() % recordSize, 0u);
  const size_t records = data.size() / recordSize;
  EXPECT_EQ(std::to_string(records), p.root.kid("modelinfo").kid("numStep").text);
  for (size_t k = 0; k < records; ++k) {
    SCOPED_TRACE(k);
    const size_t at = k * recordSize;
    EXPECT_EQ(leU32(data, at), k);
    EXPECT_EQ(leF64(data, at + 4), 0.25 * static_cast<double>(k + 1));  // exact binary fractions
    // One derivative evaluation (with its block) per Euler step.
    EXPECT_EQ(leU32(data, at + 20), 1u);
    EXPECT_EQ(leU32(data, at + 24), 0u);
    EXPECT_EQ(leU32(data, at + 28), 1u);
    EXPECT_EQ(leF64(data, at + 40), 0.0);
  }

  // The script draws every point of a series within the ranges it sets for
  // it, and each range is wider than a point (gnuplot would widen it
  // itself and warn).
  struct Range {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  };
  std::map<int, Range> ranges;  // by column
  Range current;
  for (const std::string& line : kvc::test::splitLines(dir_.read("Timed_prof.plt"))) {
    double a = 0, b = 0;
    const size_t using1 = line.find(" using 1:");
    if (std::sscanf(line.c_str(), "set xrange [%lf:%lf]", &a, &b) == 2) {
      current.x0 = a;
      current.x1 = b;
    } else if (std::sscanf(line.c_str(), "set yrange [%lf:%lf]", &a, &b) == 2) {
      current.y0 = a;
      current.y1 = b;
    } else if (line.rfind("plot ", 0) == 0 && using1 != std::string::npos) {
      ranges[std::stoi(line.substr(using1 + 9))] = current;
    }
  }
  ASSERT_EQ(ranges.size(), 4u);  // the step, two functions, one block
  for (const auto& entry : ranges) {
    const int column = entry.first;
    const Range& r = entry.second;
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_LT(r.x0, r.x1);
    EXPECT_LT(r.y0, r.y1);
    for (size_t k = 0; k < records; ++k) {
      const size_t at = k * recordSize;
      const double t = leF64(data, at + 4);
      const double v = column == 2 ? leF64(data, at + 12) : leF64(data, at + 32 + 8 * (column - 3));
      EXPECT_GE(t, r.x0);
      EXPECT_LE(t, r.x1);
      EXPECT_GE(v, r.y0);
      EXPECT_LE(v, r.y1);
    }
  }
}

// What reaches standard error and standard output, the result and the
// files, for the ways the report's surroundings can be. The line that
// points to the page comes only when the page was made; a report file that
// cannot be written (a folder in its place) makes the result 1 and is
// named.
TEST_F(ModelInfo, ToolsAndFailures) {
  timedRun();
  const std::string buildTree = KVC_BINARY_DIR;
  kvc::test::TempDir noTools;  // a search path without gnuplot and xsltproc
  struct Case {
    const char* label;
    const char* home;      // VIDIDOZORIDO, null: unset
    const char* path;      // PATH, null: unchanged
    const char* folderAt;  // a report file with a folder in its place, or null
    int result;
    std::vector<std::string> errParts;  // each must appear on standard error; none: it stays empty
    bool finalLine;
    bool images;
    bool html;
  };
  const std::string finalLine =
      "Time measurements are stored in Timed_prof.html (human-readable) and Timed_prof.xml (for XSL transforms "
      "or more details)\n";
  const std::string xsl = " " + buildTree + "/share/kvc/scripts/default_profiling.xsl";
  const std::vector<Case> cases = {
      {"tools run", buildTree.c_str(), nullptr, nullptr, 0, {}, true, true, true},
      {"home unset", nullptr, nullptr, nullptr, 0,
       {"Warning: Failed to generate html version of profiling results: VIDIDOZORIDO missing\n"}, false, false,
       false},
      {"stylesheet missing", noTools.path().c_str(), nullptr, nullptr, 0,
       {"Warning: Failed to generate html version of profiling results: xsltproc -o Timed_prof.html " +
        noTools.path() + "/share/kvc/scripts/default_profiling.xsl Timed_prof.xml\n"},
       false, true, false},
      {"tools not on the search path", buildTree.c_str(), noTools.path().c_str(), nullptr, 0,
       {"Warning: gnuplot could not be started: No such file or directory\n",
        "Warning: Plot command failed: gnuplot Timed_prof.plt\n",
        "Warning: xsltproc could not be started: No such file or directory\n",
        "Warning: Failed to generate html version of profiling results: xsltproc -o Timed_prof.html" + xsl +
            " Timed_prof.xml\n"},
       false, false, false},
      {"script cannot be created", buildTree.c_str(), nullptr, "Timed_prof.plt", 1,
       {"Failed to open Timed_prof.plt: Is a directory\n"}, false, false, false},
      {"report cannot be created", buildTree.c_str(), nullptr, "Timed_prof.xml", 1,
       {"Failed to open Timed_prof.xml: Is a directory\n"}, false, false, false},
      {"page cannot be created", buildTree.c_str(), nullptr, "Timed_prof.html", 1,
       {"Failed to open Timed_prof.html: Is a directory\n"}, false, true, false},
      {"an image cannot be created", buildTree.c_str(), nullptr, "Timed_prof.1011.svg", 1,
       {"Failed to open Timed_prof.1011.svg: Is a directory\n"}, true, false, true},
  };
  const auto isFile = [&](const char* name) {
    struct stat st;
    return lstat(dir_.file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* f : {"Timed_prof.xml", "Timed_prof.plt", "Timed_prof.html", "Timed_prof.999.thumb.png",
                          "Timed_prof.1008.svg", "Timed_prof.1011.svg"}) {
      unlink(dir_.file(f).c_str());
      rmdir(dir_.file(f).c_str());
    }
    if (c.folderAt != nullptr) {
      ASSERT_EQ(mkdir(c.folderAt, 0700), 0);
    }
    EnvVar home("VIDIDOZORIDO", c.home);
    EnvVar path("PATH", c.path ? c.path : getenv("PATH"));
    Report r = report();
    EXPECT_EQ(r.result, c.result);
    for (const std::string& part : c.errParts) {
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
    // Neither the report nor gnuplot has anything to say about a run that
    // goes well (no warning about the canvas or an empty range).
    if (c.errParts.empty()) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out, c.finalLine ? finalLine : "");
    if (c.folderAt == nullptr || std::strcmp(c.folderAt, "Timed_prof.xml") != 0) {
      // The report is complete whatever happened to the script and the tools.
      Parsed p = parseXml(dir_.read("Timed_prof.xml"));
      EXPECT_EQ(p.error, "");
      EXPECT_EQ(p.root.kid("profileblocks").kids.size(), 1u);
    }
    EXPECT_EQ(isFile("Timed_prof.999.thumb.png"), c.images);
    EXPECT_EQ(isFile("Timed_prof.1008.svg"), c.images);
    EXPECT_EQ(isFile("Timed_prof.html"), c.html);
    // Nothing is left under a working name.
    for (const std::string& name : namesIn(dir_.path()))
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// Width and height from the header of a PNG file.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.at(at + i));
    return v;
  };
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// The tools get file names as they are: a script whose name holds a blank
// and quotes is run by gnuplot, which draws every series; xsltproc makes
// the page that shows the tables and links the images; xmllint accepts
// the report.
TEST_F(ModelInfo, ToolsGetFileNamesAsTheyAre) {
  timedRun();
  const std::string plotFile = "my \"plot\" it's.plt";
  EnvVar home("VIDIDOZORIDO", KVC_BINARY_DIR);
  Report r = report("Timed_prof.xml", plotFile.c_str());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err.find("Warning: Plot command failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Warning: Failed to generate"), std::string::npos) << r.err;
  for (const char* id : {"999", "1010", "1011", "1008"}) {
    SCOPED_TRACE(id);
    const std::string base = std::string("Timed_prof.") + id;
    EXPECT_EQ(pngSize(dir_.read(base + ".thumb.png")), (std::pair<uint32_t, uint32_t>{32, 32}));
    Parsed svg = parseXml(dir_.read(base + ".svg"));
    EXPECT_EQ(svg.error, "");
    EXPECT_EQ(svg.root.name, "svg");
  }
  const std::string html = dir_.read("Timed_prof.html");
  for (const char* part : {"<img src=\"Timed_prof.999.thumb.png\"", "<a href=\"Timed_prof.1010.svg\">",
                           "<a href=\"Timed_prof.1008.svg\">", "Timed.unused&lt;&amp;&gt;", "SES_SIMPLE_ASSIGN 1",
                           "'2·y &amp; &lt;more&gt;'", "<title>Profiling information for 'Timed&lt;&amp;&gt;' 計時"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
  kvc::test::RunResult lint = kvc::test::runProgram("/usr/bin/xmllint", {"--noout", "Timed_prof.xml"}, dir_.path());
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
}

// The report of the timed run for a model with the file prefix (its data
// file a copy of Timed_prof.data), made with the tools: they succeed, every
// series is drawn under the prefix as it stands and the page is made.
void expectReportUnderPrefix(const kvc::test::TempDir& dir, const std::string& prefix) {
  ASSERT_TRUE(kvc::profilingData().commit());  // Timed_prof.data in place
  ASSERT_GT(dir.read("Timed_prof.data").size(), 0u);
  kvc::test::writeFile(dir.file(prefix + "_prof.data"), dir.read("Timed_prof.data"));
  sim_DATA record = *globalData;
  record.modelFilePrefix = prefix.c_str();
  EnvVar home("VIDIDOZORIDO", KVC_BINARY_DIR);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result =
      printModelInfo(&record, (prefix + "_prof.xml").c_str(), (prefix + "_prof.plt").c_str(), "euler");
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err.find("Warning: Plot command failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("Warning: Failed to generate"), std::string::npos) << err;
  for (const char* id : {"999", "1010", "1011", "1008"}) {
    SCOPED_TRACE(id);
    const std::string base = prefix + "_prof." + id;
    EXPECT_EQ(pngSize(dir.read(base + ".thumb.png")), (std::pair<uint32_t, uint32_t>{32, 32}));
    EXPECT_EQ(parseXml(dir.read(base + ".svg")).root.name, "svg");
  }
  EXPECT_TRUE(dir.exists(prefix + "_prof.html"));
}

// A file prefix that gnuplot would act on inside a double-quoted string (a
// backquoted command) or a command interpreter would (`$(...)`), with
// quotes and blanks: no command runs, and every series is drawn under the
// prefix as it stands.
TEST_F(ModelInfo, PrefixIsNeverRunAsACommand) {
  timedRun();
  expectReportUnderPrefix(dir_, "it's \"P\" `touch backquoted` $(touch dollar) x");
  EXPECT_FALSE(dir_.exists("backquoted"));
  EXPECT_FALSE(dir_.exists("dollar"));
}

// A file prefix with line ends and gnuplot commands after them, or one that
// starts like a gnuplot command name ('<' reads from a command, also for
// the script named on gnuplot's command line; '|' writes to one): none of
// it runs (each would create a file "injected"), and every series is drawn
// under the prefix as it stands.
TEST_F(ModelInfo, LineEndsInThePrefixStayInsideTheScriptsStrings) {
  timedRun();
  for (const std::string prefix : {"P\nsystem 'touch injected'\n#", "Q\r\nset output 'injected'\nplot x\n#",
                                   "R\\\nsystem \"touch injected\"", "|touch injected", "<touch injected"}) {
    SCOPED_TRACE(prefix);
    expectReportUnderPrefix(dir_, prefix);
    for (const std::string& name : namesIn(dir_.path())) EXPECT_NE(name.rfind("injected", 0), 0u) << name;
  }
}

// The legacy driver records no profile per step: the script draws nothing
// (so gnuplot has no empty data file to fail on), the XML declares no data
// file, and the page shows no images; the tables are all there.
TEST_F(ModelInfo, NoStepProfileMeansNoPlots) {
  timedRun();
  EnvVar home("VIDIDOZORIDO", KVC_BINARY_DIR);
  Report r = report("Timed_prof.xml", "Timed_prof.plt", "dasslold");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
  EXPECT_EQ(kvc::test::splitLines(dir_.read("Timed_prof.plt")),
            (std::vector<std::string>{"set terminal svg", "set nokey",
                                      "# The method dasslold records no profile per step: nothing to plot."}));
  Parsed p = parseXml(dir_.read("Timed_prof.xml"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.root.kidNames(),
            (std::vector<std::string>{"modelinfo", "variables", "functions", "equations", "profileblocks"}));
  EXPECT_EQ(p.root.kid("functions").kids.size(), 2u);
  EXPECT_FALSE(dir_.exists("Timed_prof.999.thumb.png"));
  const std::string html = dir_.read("Timed_prof.html");
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find(".svg"), std::string::npos) << html;
  for (const char* part : {"none: the method records no profile per step", "Timed.unused&lt;&amp;&gt;",
                           "SES_SIMPLE_ASSIGN 1"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
}

// A report file that cannot be written completely leaves the earlier one
// (and the other file) as it was; nothing half-written stays behind.
TEST_F(ModelInfo, FailedWriteKeepsTheEarlierFiles) {
  timedRun();
  EnvVar noHome("VIDIDOZORIDO", nullptr);
  struct Case {
    const char* label;
    const char* xmlFile;
    const char* plotFile;
    int result;
    const char* err;
    const char* keptFile;  // written before, unchanged after
  };
  const Case cases[] = {
      {"report fails", "/dev/full", "Timed_prof.plt", 1, "Failed to write /dev/full: No space left on device\n",
       "Timed_prof.plt"},
      {"script fails", "Timed_prof.xml", "/dev/full", 1, "Failed to write /dev/full: No space left on device\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir_.write("Timed_prof.plt", "earlier script\n");
    dir_.write("Timed_prof.xml", "earlier report\n");
    Report r = report(c.xmlFile, c.plotFile);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    if (c.keptFile != nullptr) {
      EXPECT_EQ(dir_.read(c.keptFile), "earlier script\n");
    } else {
      EXPECT_EQ(parseXml(dir_.read("Timed_prof.xml")).error, "");  // the new report, whole
    }
    for (const std::string& name : namesIn(dir_.path()))
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// A data file that fails after it was opened (here a full device) leaves
// the whole earlier report: a new XML beside the earlier data would
// describe records that are not there.
TEST_F(ModelInfo, FailedDataFileKeepsTheEarlierReport) {
  timedRun();
  EnvVar noHome("VIDIDOZORIDO", nullptr);
  dir_.write("Timed_prof.xml", "earlier report\n");
  dir_.write("Timed_prof.plt", "earlier script\n");
  dir_.write("Timed_prof.data", "earlier data\n");
  testing::internal::CaptureStderr();
  kvc::profilingData().open("/dev/full");
  kvc::profilingData().writeRecord(0.0, 0);
  kvc::profilingData().endRun();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kvc::profilingData().failed());
  Report r = report();
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.err.find("Failed to write /dev/full: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir_.read("Timed_prof.xml"), "earlier report\n");
  EXPECT_EQ(dir_.read("Timed_prof.plt"), "earlier script\n");
  EXPECT_EQ(dir_.read("Timed_prof.data"), "earlier data\n");
  for (const std::string& name : namesIn(dir_.path())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST(ModelInfoTool, ArgumentsArriveUnchanged) {
  // A file name with a blank, quotes and a semicolon is one argument, and
  // nothing of it reaches a command interpreter.
  kvc::test::TempDir dir;
  const std::string name = dir.file("a b\"c';touch x.txt");
  kvc::ToolRun run = kvc::runTool({"touch", name}, 60);
  EXPECT_TRUE(run.ok());
  EXPECT_TRUE(kvc::test::fileExists(name));
  EXPECT_FALSE(dir.exists("x.txt"));
  EXPECT_FALSE(kvc::test::fileExists("x.txt"));
  // A tool that ends is given 60 s, far more than it needs on a loaded
  // machine; one that would sleep for a minute is stopped at a limit of 1 s.
  struct Case {
    std::vector<std::string> argv;
    int limit;
    bool started, finished;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {{"true"}, 60, true, true, 0},
      {{"false"}, 60, true, true, 1},
      {{"sh", "-c", "exit 3"}, 60, true, true, 3},
      {{"kvc-no-such-tool-anywhere"}, 60, false, false, -1},
      {{"sleep", "60"}, 1, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kvc::commandText(c.argv));
    testing::internal::CaptureStderr();
    kvc::ToolRun r = kvc::runTool(c.argv, c.limit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.started, c.started);
    EXPECT_EQ(r.finished, c.finished);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.ok(), c.started && c.finished && c.exitStatus == 0);
  }
}

// The programs ignore SIGPIPE and SIGXFSZ for themselves (a failed write is
// reported, not a silent end). A tool they start gets the default action
// of both back, as when a user starts it, instead of inheriting the
// ignoring.
TEST(ModelInfoTool, ToolGetsTheDefaultActionOfTheIgnoredSignals) {
  kvc::test::TempDir dir;
  struct sigaction savedPipe, savedSize;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &savedPipe), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &savedSize), 0);
  kvc::ignoreWriteSignals();
  // The signals the shell (the tool) was started with ignored.
  const kvc::ToolRun run =
      kvc::runTool({"sh", "-c", "grep '^SigIgn:' /proc/$$/status > \"$0\"", dir.file("ignored")}, 60);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigaction(SIGXFSZ, &savedSize, nullptr);
  ASSERT_TRUE(run.ok());
  const std::string line = dir.read("ignored");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}

// A file an outside tool wrote is whole only when it ends as its kind
// ends: a PNG with its IEND chunk (length 0, "IEND", CRC ae 42 60 82, the
// CRC-32 of "IEND", as the PNG format defines it) after its signature, an SVG
// with "</svg>" and the page with "</html>", blanks and line ends allowed
// after them. A file cut anywhere before that end, or empty, is not.
TEST(ModelInfoToolFiles, WholeOnlyWithTheEndOfTheirKind) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // A 1 x 1 header chunk (its CRC is not looked at) and the end chunk.
  const std::string header = std::string("\0\0\0\x0dIHDR", 8) + std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13) +
                             std::string("\x90\x77\x53\xde", 4);
  const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string png = signature + header + iend;
  const std::string svg = "<?xml version=\"1.0\"?>\n<svg width=\"600\">\n<path d='M 1 2 L 3 4'/>\n</svg>";
  const std::string html = "<!DOCTYPE html SYSTEM \"about:legacy-compat\">\n<html>\n<body>x</body>\n</html>";
  using Kind = kvc::ToolFileKind;
  struct Case {
    const char* label;
    Kind kind;
    std::string content;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"png", Kind::Png, png, true},
      {"png without the last byte", Kind::Png, png.substr(0, png.size() - 1), false},
      {"png cut before its end chunk", Kind::Png, signature + header, false},
      {"png with only its end chunk", Kind::Png, iend, false},
      {"png without its signature", Kind::Png, header + iend, false},
      {"png with a line end after its end chunk", Kind::Png, png + "\n", false},
      {"empty png", Kind::Png, "", false},
      {"svg", Kind::Svg, svg, true},
      {"svg with a line end", Kind::Svg, svg + "\n", true},
      {"svg with blanks and line ends", Kind::Svg, svg + "\r\n \t\n\n", true},
      {"svg cut inside a path", Kind::Svg, svg.substr(0, svg.find("L 3")), false},
      {"svg cut inside its end tag", Kind::Svg, svg.substr(0, svg.size() - 1) + "\n", false},
      {"svg with text after its end", Kind::Svg, svg + "x", false},
      {"svg of blanks only", Kind::Svg, std::string(100, ' '), false},
      {"empty svg", Kind::Svg, "", false},
      {"page", Kind::Html, html, true},
      {"page with a line end", Kind::Html, html + "\n", true},
      {"page cut inside its body", Kind::Html, html.substr(0, html.find("</body>")), false},
      {"svg taken for a page", Kind::Html, svg, false},
      {"empty page", Kind::Html, "", false},
  };
  kvc::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("file", c.content);
    EXPECT_EQ(kvc::toolFileIsWhole(dir.file("file"), c.kind), c.whole);
  }
  // A file that is not there is not whole; a device (a name the user sent
  // to /dev/null) keeps nothing to look at.
  EXPECT_FALSE(kvc::toolFileIsWhole(dir.file("missing"), Kind::Svg));
  EXPECT_TRUE(kvc::toolFileIsWhole("/dev/null", Kind::Png));
}

TEST(ModelInfoStatus, FailedRunIsNeverSuccess) {
  struct Case {
    int run, report, status;
  };
  // Run 0 = success, 1 / -1 = failures of the run; report 0 = written, 1 = failed.
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {-1, 0, -1}, {-1, 1, -1}}) {
    SCOPED_TRACE(std::to_string(c.run) + "/" + std::to_string(c.report));
    EXPECT_EQ(kvc::combineRunAndReportStatus(c.run, c.report), c.status);
  }
}

TEST(ModelInfoEscaping, TextAndAttributes) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"a&b", "a&amp;b"},
                                         {"<x>", "&lt;x&gt;"},
                                         {"\"q\" 'a'", "&quot;q&quot; &apos;a&apos;"},
                                         {"'跳ねるボール'", "&apos;跳ねるボール&apos;"},
                                         {"tab\tbell\a", "tab\tbell?"},
                                         {"", ""}}) {
    EXPECT_EQ(kvc::xmlEscaped(c.in), c.out);
  }
  EXPECT_EQ(kvc::xmlEscaped(nullptr), "");
  // gnuplot strings in single quotes: nothing inside is expanded, a single
  // quote is doubled. A control byte, a line end above all, cannot stand in
  // single quotes: double quotes with backslash escapes, the backquote
  // escaped as well.
  for (const Case& c : std::vector<Case>{{"a\"b\\c", "'a\"b\\c'"},
                                         {"it's", "'it''s'"},
                                         {"`touch x` $(y) ''", "'`touch x` $(y) '''''"},
                                         {"", "''"},
                                         {"a\nb", "\"a\\0012b\""},
                                         {"it's\r", "\"it's\\0015\""},
                                         {"a\"b\\c\n", "\"a\\\"b\\\\c\\0012\""},
                                         {"`touch x`\n", "\"\\0140touch x\\0140\\0012\""},
                                         {"\t1", "\"\\00111\""},
                                         {"del\x7f", "\"del\\0177\""},
                                         {"跳\n", "\"跳\\0012\""}}) {
    EXPECT_EQ(kvc::gnuplotQuoted(c.in), c.out);
  }
  // File names that gnuplot would take for a command to read from or write
  // to stay files.
  for (const Case& c : std::vector<Case>{{"<touch x", "'./<touch x'"},
                                         {"|touch x\n", "\"./|touch x\\0012\""},
                                         {"a<b|c", "'a<b|c'"},
                                         {"/abs/p", "'/abs/p'"}}) {
    EXPECT_EQ(kvc::gnuplotFileName(c.in), c.out);
  }
}

// gnuplot itself reads each name back byte for byte: "set print" with the
// quoted name creates exactly that file, and no text of the name runs as a
// command (each would create a file "injected").
TEST(ModelInfoEscaping, GnuplotReadsEveryFileNameBack) {
  const std::string gnuplot = "/usr/bin/gnuplot";
  ASSERT_TRUE(kvc::test::fileExists(gnuplot)) << "gnuplot (Debian gnuplot-nox) is not installed";
  const struct {
    std::string name;
    std::string file;  // the file gnuplot creates
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"P\nset print 'injected'\nprint 2\n#", ""},
      {"x\rsystem 'touch injected'", ""},
      {"q\"uote\\back\nslash", ""},
      {"`touch injected`\n", ""},
      {"it's\n$(touch injected) \\", ""},
      {"\t1\x01" "7\x7f" "0跳\n2", ""},
      {"end\\", ""},
      {"|touch injected", "|touch injected"},
      {"<touch injected", "<touch injected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file.empty() ? c.name : c.file;
    kvc::test::TempDir dir;
    dir.write("t.gp", "set print " + kvc::gnuplotFileName(c.name) + "\nprint 1\nunset print\n");
    kvc::test::RunResult r = kvc::test::runProgram(gnuplot, {"t.gp"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (const std::string& n : namesIn(dir.path()))
      if (n != "." && n != ".." && n != "t.gp") names.push_back(n);
    EXPECT_EQ(names, std::vector<std::string>{file});
    EXPECT_EQ(dir.read(file), "1\n");
  }
}

TEST(ModelInfoVars, OneElementPerEntryAtDepth) {
  const kvc_varInfo table[] = {
      {7, "a&b", "say \"hi\"", {"m.mo", 1, 2, 3, 4, 1}},
      {-8, "x", "", {"dir/n <1>.mo", 10, 20, 30, 40, 0}},
      {9, "never written", "", {"m.mo", 0, 0, 0, 0, 0}},
  };
  FILE* f = std::tmpfile();  // unlinked already; gone when closed
  ASSERT_NE(f, nullptr);
  printVars(f, 4, 2, table);
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(&text[0], 1, text.size(), f), text.size());
  std::fclose(f);
  EXPECT_EQ(text,
            "    <variable id=\"7\" name=\"a&amp;b\" comment=\"say &quot;hi&quot;\">\n"
            "      <info filename=\"m.mo\" startline=\"1\" startcol=\"2\" endline=\"3\" endcol=\"4\" "
            "readonly=\"readonly\" />\n"
            "    </variable>\n"
            "    <variable id=\"-8\" name=\"x\" comment=\"\">\n"
            "      <info filename=\"dir/n &lt;1&gt;.mo\" startline=\"10\" startcol=\"20\" endline=\"30\" "
            "endcol=\"40\" readonly=\"writable\" />\n"
            "    </variable>\n");
}

// ---- The program: the driver's call and its exit status ------------------------

struct ProgramRun {
  kvc::test::RunResult result;
  std::string csv, xml;
  bool xmlExists;
};

// Runs the test model's program with the method in a fresh folder, where
// folderAt (when not null) is a folder in place of a report file.
ProgramRun runTimedProgram(const std::string& method, const char* folderAt,
                           const std::vector<std::string>& args = {}) {
  kvc::test::TempDir dir;
  dir.write("Timed_init.txt", solvertest::editedInitFile("Timed", {{solvertest::kMethod, method}}));
  if (folderAt != nullptr) mkdir(dir.file(folderAt).c_str(), 0700);
  kvc::test::RunOptions o;
  o.workdir = dir.path();
  o.unsetEnv = {"VIDIDOZORIDO"};
  o.env["TMPDIR"] = dir.path();
  ProgramRun run;
  run.result = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/test-bin/kvc-test-timed", args, o);
  run.csv = dir.exists("Timed_res.csv") ? dir.read("Timed_res.csv") : std::string();
  struct stat st;
  run.xmlExists = lstat(dir.file("Timed_prof.xml").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (run.xmlExists) run.xml = dir.read("Timed_prof.xml");
  return run;
}

// A report file that cannot be written makes the status 1 after a
// successful run, named on standard error; a failed run keeps its status.
TEST(ModelInfoProgram, StatusCombinesRunAndReport) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* folderAt;
    int status;
    const char* errPart;
  };
  // A step too small to move the time on fails the run after its start.
  const std::vector<std::string> failingRun = {"-l", "5e-324"};
  const std::vector<Case> cases = {
      {"both succeed", {}, nullptr, 0, "VIDIDOZORIDO missing"},
      {"report fails", {}, "Timed_prof.xml", 1, "Failed to open Timed_prof.xml: Is a directory\n"},
      {"script fails", {}, "Timed_prof.plt", 1, "Failed to open Timed_prof.plt: Is a directory\n"},
      {"data file fails", {}, "Timed_prof.data", 1,
       "Warning: Time measurements output file Timed_prof.data could not be opened: Is a directory\n"},
      {"run fails", failingRun, nullptr, 1, "VIDIDOZORIDO missing"},
      {"both fail", failingRun, "Timed_prof.xml", 1, "Failed to open Timed_prof.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramRun run = runTimedProgram("\"euler\" // method", c.folderAt, c.args);
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    EXPECT_NE(run.result.err.find(c.errPart), std::string::npos) << run.result.err;
    // Without VIDIDOZORIDO there is no page to point to.
    EXPECT_EQ(run.result.out.find("Time measurements are stored in"), std::string::npos) << run.result.out;
    if (c.args.empty()) {
      // The result file is complete whatever the report did: five points.
      solvertest::Csv csv = solvertest::parseCsv(run.csv);
      ASSERT_EQ(csv.rows.size(), 5u) << run.csv;
      EXPECT_EQ(csv.rows.back()[0], 1.0);
    }
    EXPECT_EQ(run.xmlExists, c.folderAt == nullptr || std::strcmp(c.folderAt, "Timed_prof.xml") != 0);
    if (run.xmlExists) {
      Parsed p = parseXml(run.xml);
      EXPECT_EQ(p.error, "");
      EXPECT_EQ(p.root.kid("modelinfo").kid("method").text, c.args.empty() ? "euler" : "dassl");
    }
  }
}

// A method the program does not know refuses the start: nothing runs, so
// there is no result file and no report.
TEST(ModelInfoProgram, RefusedMethodWritesNoReport) {
  ProgramRun run = runTimedProgram("\"Euler\" // method", nullptr);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE(run.result.out.find("Unrecognized solver: Euler"), std::string::npos) << run.result.out;
  EXPECT_FALSE(run.xmlExists);
  EXPECT_EQ(run.csv, "");
}

}  // namespace

namespace {

// The legacy DASSL driver keeps no per-step profile: a data file left by an
// earlier run must not survive into this run's report, which draws no plots.
TEST(ModelInfoProgram, LegacyDriverLeavesNoStaleProfileData) {
  kvc::test::TempDir dir;
  dir.write("Timed_init.txt", solvertest::editedInitFile("Timed", {{solvertest::kMethod, "\"dasslold\" // method"}}));
  dir.write("Timed_prof.data", std::string(4096, 'x'));
  kvc::test::RunOptions o;
  o.workdir = dir.path();
  o.env["VIDIDOZORIDO"] = KVC_BINARY_DIR;
  o.env["TMPDIR"] = dir.path();
  kvc::test::RunResult r = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/test-bin/kvc-test-timed", {}, o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(dir.exists("Timed_prof.data"));
  EXPECT_EQ(dir.read("Timed_prof.data"), "");
  // Nothing to plot, so no plot fails, and the page links no image.
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  ASSERT_TRUE(dir.exists("Timed_prof.html"));
  EXPECT_EQ(dir.read("Timed_prof.html").find("<img"), std::string::npos);
}

}  // namespace

// ---- Kills and interrupts of a profiled run -------------------------------------

namespace {

const std::string kTimedProgram = std::string(KVC_BINARY_DIR) + "/test-bin/kvc-test-timed";
// A record of Timed's data file: step, time, step time, and the calls and
// seconds of its two functions and one profiled block.
const size_t kTimedRecord = 20 + 12 * 3;

// The default init file with the lines of edits replaced.
std::string timedInit(const std::map<int, std::string>& edits = {}) {
  return solvertest::editedInitFile("Timed", edits);
}

// A run of a billion Euler steps that writes no result file: it is stopped
// long before its end.
std::string endlessInit() {
  return timedInit({{solvertest::kStop, "2.5e8 // stop time"}, {solvertest::kFormat, "\"empty\" // output format"}});
}

kvc::test::RunOptions timedOptions(const kvc::test::TempDir& dir, bool tools) {
  kvc::test::RunOptions o;
  o.workdir = dir.path();
  o.env["TMPDIR"] = dir.path();
  if (tools)
    o.env["VIDIDOZORIDO"] = KVC_BINARY_DIR;
  else
    o.unsetEnv = {"VIDIDOZORIDO"};
  return o;
}

// Runs the program to its end in dir; it must succeed.
void completeRun(const kvc::test::TempDir& dir, bool tools) {
  dir.write("Timed_init.txt", timedInit());
  const kvc::test::RunResult r = kvc::test::runProgram(kTimedProgram, {}, timedOptions(dir, tools));
  ASSERT_TRUE(r.exited && r.status == 0) << kvc::test::describe(r);
}

// The contents of the named files of dir.
std::map<std::string, std::string> contents(const kvc::test::TempDir& dir, const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names) out[n] = dir.exists(n) ? dir.read(n) : "<missing>";
  return out;
}

// The data file beside the XML is the one it describes: a record for each
// step it counts.
void expectDataAgreesWithXml(const kvc::test::TempDir& dir) {
  Parsed p = parseXml(dir.read("Timed_prof.xml"));
  ASSERT_EQ(p.error, "");
  const size_t steps = std::stoul(p.root.kid("modelinfo").kid("numStep").text);
  const std::string data = dir.read("Timed_prof.data");
  EXPECT_EQ(data.size(), steps * kTimedRecord);
  for (size_t k = 0; k < steps && (k + 1) * kTimedRecord <= data.size(); k += 997)
    EXPECT_EQ(leU32(data, k * kTimedRecord), k);
}

// Names in dir that are working files of the report (".part" anywhere).
std::vector<std::string> workingNames(const kvc::test::TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& n : namesIn(dir.path()))
    if (n.find(".part") != std::string::npos) found.push_back(n);
  return found;
}

pid_t deadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;  // collected: no process has this id now
}

}  // namespace

// A profiled run stopped while it fills its data file: a kill leaves the
// earlier report (data, XML, script) byte for byte, and the next run
// removes what the killed one left; an interrupt writes the part-run's
// report, whose data file agrees with its XML.
TEST(ModelInfoProgram, KillOrInterruptDuringTheRun) {
  const std::vector<std::string> report = {"Timed_prof.data", "Timed_prof.xml", "Timed_prof.plt"};
  struct Case {
    const char* label;
    int signal;
    bool earlierKept;
  };
  for (const Case& c : {Case{"SIGKILL", SIGKILL, true}, Case{"SIGINT", SIGINT, false}}) {
    SCOPED_TRACE(c.label);
    kvc::test::TempDir dir;
    completeRun(dir, false);
    const auto earlier = contents(dir, report);
    ASSERT_GT(earlier.at("Timed_prof.data").size(), 0u);

    dir.write("Timed_init.txt", endlessInit());
    kvc::test::BackgroundProgram p(kTimedProgram, {}, timedOptions(dir, false));
    // Once a first block of records is in the data file's working file.
    ASSERT_TRUE(kvc::test::waitUntil(60, [&] {
      for (const std::string& w : kvc::test::workingFiles(dir.file("Timed_prof.data"))) {
        struct stat st;
        if (stat(dir.file(w).c_str(), &st) == 0 && st.st_size >= 65536) return true;
      }
      return false;
    })) << p.err();
    p.signal(c.signal);
    ASSERT_TRUE(p.wait(60));
    const kvc::test::RunResult r = p.result();
    EXPECT_EQ(r.signal, c.signal) << kvc::test::describe(r);
    if (c.earlierKept) {
      EXPECT_EQ(contents(dir, report), earlier);
      // The next run takes the names and removes the killed run's working file.
      EXPECT_EQ(kvc::test::workingFiles(dir.file("Timed_prof.data")).size(), 1u);
      completeRun(dir, false);
    } else {
      EXPECT_NE(r.out.find("Interrupted by SIGINT at time "), std::string::npos) << r.out;
      EXPECT_NE(dir.read("Timed_prof.xml"), earlier.at("Timed_prof.xml"));
      EXPECT_GE(dir.read("Timed_prof.data").size(), 65536u);
    }
    expectDataAgreesWithXml(dir);
    EXPECT_EQ(workingNames(dir), std::vector<std::string>{});
  }
}

// A run removes what killed runs left of its report files under working
// names, also in the form of earlier versions ("<name>.part-<pid>-<k>"),
// but only where that process is gone.
TEST(ModelInfoProgram, LeftoversOfKilledRunsAreRemoved) {
  const std::string dead = std::to_string(deadPid());
  const std::string alive = std::to_string(getpid());
  struct Leftover {
    std::string name;
    bool kept;
  };
  const std::vector<Leftover> leftovers = {
      {"Timed_prof.data." + dead + ".Ab12cD.part", false},
      {"Timed_prof.xml." + dead + ".zzzzzz.part", false},
      {"Timed_prof.xml.part-" + dead + "-0", false},
      {"Timed_prof.plt.part-" + dead + "-17", false},
      {"Timed_prof.xml.part-" + alive + "-0", true},      // its process still runs
      {"Timed_prof.plt.part-" + dead + "-x", true},       // not a working name
      {"Other_prof.xml.part-" + dead + "-0", true},       // another report's
  };
  kvc::test::TempDir dir;
  for (const Leftover& l : leftovers) dir.write(l.name, "left behind");
  completeRun(dir, false);
  for (const Leftover& l : leftovers) EXPECT_EQ(dir.exists(l.name), l.kept) << l.name;
  expectDataAgreesWithXml(dir);
}

namespace {

// Stands in for gnuplot: writes a cut image to every output its script
// names (the script is its argument, or its standard input), tells its
// process id in the file $FAKE_MARK, and waits to be stopped; with
// IGNORE_INT set it ignores SIGINT, as a tool busy in a library call may.
const char kFakeGnuplot[] =
    "#!/bin/sh\n"
    "[ -n \"$IGNORE_INT\" ] && trap '' INT\n"
    "sed -n \"s/^set output '\\(.*\\)'\\$/\\1/p\" \"${1:--}\" | while IFS= read -r out; do printf cut > \"$out\"; "
    "done\n"
    "echo $$ > \"$FAKE_MARK.new\" && mv \"$FAKE_MARK.new\" \"$FAKE_MARK\"\n"
    "exec sleep 120\n";

}  // namespace

// A signal while the report is drawn: the images and the page of the
// earlier report stay as they were. Ctrl-C (SIGINT to the process group)
// ends the tool at once, also one that ignores it, and the process ends by
// the signal with the part-run's report written; a kill of the program
// leaves working files that the next run removes.
TEST(ModelInfoProgram, SignalDuringTheDrawingKeepsTheEarlierImages) {
  const std::vector<std::string> drawn = {"Timed_prof.999.thumb.png", "Timed_prof.999.svg",
                                          "Timed_prof.1010.svg",      "Timed_prof.1011.thumb.png",
                                          "Timed_prof.1008.svg",      "Timed_prof.html"};
  kvc::test::TempDir tools;
  tools.write("gnuplot", kFakeGnuplot);
  ASSERT_EQ(chmod(tools.file("gnuplot").c_str(), 0755), 0);
  struct Case {
    const char* label;
    int signal;
    bool toGroup;
    bool toolIgnoresInt;
  };
  const Case cases[] = {
      {"SIGINT to the group", SIGINT, true, false},
      {"SIGINT to the group, the tool ignores it", SIGINT, true, true},
      {"SIGTERM to the program", SIGTERM, false, true},
      {"SIGKILL of the program", SIGKILL, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvc::test::TempDir dir;
    completeRun(dir, true);
    const auto earlier = contents(dir, drawn);
    for (const auto& f : earlier) ASSERT_NE(f.second, "<missing>") << f.first;

    dir.write("Timed_init.txt", timedInit({{solvertest::kStop, "2.0 // stop time"}}));
    kvc::test::RunOptions o = timedOptions(dir, true);
    o.env["PATH"] = tools.path() + ":" + getenv("PATH");
    o.env["FAKE_MARK"] = dir.file("drawing");
    if (c.toolIgnoresInt) o.env["IGNORE_INT"] = "1";
    // Its own session and process group, as a shell gives a job.
    kvc::test::BackgroundProgram p("/usr/bin/setsid", {kTimedProgram}, o);
    ASSERT_TRUE(kvc::test::waitForFile(dir.file("drawing"))) << p.err();
    const pid_t tool = static_cast<pid_t>(std::stol(dir.read("drawing")));
    // The images' working files stay locked while the tool writes them, so
    // that no other run takes them for a killed run's leftovers.
    const std::vector<std::string> working = workingNames(dir);
    EXPECT_FALSE(working.empty());
    for (const std::string& name : working) {
      const int fd = open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << name;
      EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << name << " is not locked while it is drawn";
      close(fd);
    }
    if (c.toGroup)
      kill(-p.pid(), c.signal);
    else
      p.signal(c.signal);
    const bool ended = p.wait(60);
    EXPECT_TRUE(ended);
    const kvc::test::RunResult r = p.result();
    EXPECT_EQ(r.signal, c.signal) << kvc::test::describe(r);
    EXPECT_EQ(contents(dir, drawn), earlier);
    // The report itself is the new run's, whole.
    expectDataAgreesWithXml(dir);
    EXPECT_EQ(parseXml(dir.read("Timed_prof.xml")).root.kid("modelinfo").kid("numStep").text, "8");
    if (c.signal != SIGKILL) {
      // The tool was ended by the program, which said why there is no page.
      EXPECT_TRUE(kvc::test::waitUntil(10, [&] { return kill(tool, 0) != 0; }));
      EXPECT_NE(r.err.find("Warning: Failed to generate html version of profiling results: interrupted\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out.find("Time measurements are stored in"), std::string::npos) << r.out;
      EXPECT_EQ(workingNames(dir), std::vector<std::string>{});
    } else {
      kill(tool, SIGKILL);
      EXPECT_FALSE(workingNames(dir).empty());
      // The next run draws again and removes the killed run's working files.
      completeRun(dir, true);
      EXPECT_EQ(workingNames(dir), std::vector<std::string>{});
      EXPECT_NE(contents(dir, drawn).at("Timed_prof.999.svg"), "cut");
    }
    if (!ended) kill(tool, SIGKILL);
  }
}

// A profiled run that goes well says nothing on standard error: neither the
// report nor gnuplot (no canvas too small for a thumbnail, no empty range
// for a series that stays zero or a run of one step). It points to the
// page it made.
TEST(ModelInfoProgram, NormalRunsPrintNoWarning) {
  struct Case {
    const char* label;
    std::string stop;
    bool images;
  };
  const Case cases[] = {
      {"four steps", "1.0", true},
      {"one step", "0.25", true},
      {"no step", "0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvc::test::TempDir dir;
    dir.write("Timed_init.txt", timedInit({{solvertest::kStop, c.stop + " // stop time"}}));
    const kvc::test::RunResult r = kvc::test::runProgram(kTimedProgram, {}, timedOptions(dir, true));
    EXPECT_EQ(r.status, 0) << kvc::test::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Time measurements are stored in Timed_prof.html (human-readable) and Timed_prof.xml"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(dir.exists("Timed_prof.html"));
    EXPECT_EQ(dir.exists("Timed_prof.1011.svg"), c.images);
    EXPECT_EQ(dir.exists("Timed_prof.999.thumb.png"), c.images);
    expectDataAgreesWithXml(dir);
    EXPECT_EQ(workingNames(dir), std::vector<std::string>{});
  }
}

// After Ctrl-C the report is written but not drawn; the commands the README
// gives for drawing it afterwards make the images and the page, without a
// warning.
TEST(ModelInfoProgram, ReadmeCommandsDrawAnInterruptedReport) {
  const std::string section = kvc::test::readmeSection("Profiling report");
  std::vector<std::string> commands;
  for (const std::string& block : kvc::test::fencedBlocks(section, "sh"))
    if (block.find("gnuplot P_prof.plt") != std::string::npos) commands = kvc::test::splitLines(block);
  ASSERT_EQ(commands.size(), 2u) << section;

  kvc::test::TempDir dir;
  dir.write("Timed_init.txt", endlessInit());
  kvc::test::BackgroundProgram p(kTimedProgram, {}, timedOptions(dir, true));
  ASSERT_TRUE(kvc::test::waitUntil(60, [&] {
    return !kvc::test::workingFiles(dir.file("Timed_prof.data")).empty();
  })) << p.err();
  p.signal(SIGINT);
  ASSERT_TRUE(p.wait(60));
  ASSERT_EQ(p.result().signal, SIGINT) << kvc::test::describe(p.result());
  EXPECT_FALSE(dir.exists("Timed_prof.html"));
  EXPECT_FALSE(dir.exists("Timed_prof.999.svg"));

  for (std::string command : commands) {
    SCOPED_TRACE(command);
    // The words of the command, with the prefix and the variable filled in.
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string w; words >> w;) {
      w.erase(std::remove(w.begin(), w.end(), '"'), w.end());
      for (size_t at; (at = w.find("P_prof")) != std::string::npos;) w.replace(at, 1, "Timed");
      const std::string var = "$VIDIDOZORIDO";
      if (w.compare(0, var.size(), var) == 0) w = KVC_BINARY_DIR + w.substr(var.size());
      argv.push_back(w);
    }
    const kvc::test::RunResult r =
        kvc::test::runProgram("/usr/bin/" + argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                              dir.path());
    EXPECT_EQ(r.status, 0) << kvc::test::describe(r);
    EXPECT_EQ(r.err, "");
  }
  for (const char* id : {"999", "1010", "1011", "1008"}) {
    EXPECT_EQ(pngSize(dir.read(std::string("Timed_prof.") + id + ".thumb.png")),
              (std::pair<uint32_t, uint32_t>{32, 32}))
        << id;
    EXPECT_EQ(parseXml(dir.read(std::string("Timed_prof.") + id + ".svg")).root.name, "svg") << id;
  }
  EXPECT_NE(dir.read("Timed_prof.html").find("<img src=\"Timed_prof.999.thumb.png\""), std::string::npos);
}

namespace {

// Stands in for the tool of its own name (gnuplot or xsltproc) and runs the
// real one, with two faults of a disk that fills: when $FILL_TOOL names it,
// the file system of the working folder is filled first, to all but
// $FILL_LEAVE bytes; afterwards $CUT_BYTES bytes ("all": every byte) are cut
// off the end of each file that the pattern $CUT_FILES matches. It ends
// with the real tool's status, as gnuplot does when its writes fail.
const char kDiskFaultTool[] =
    "#!/bin/sh\n"
    "tool=$(basename \"$0\")\n"
    "if [ \"$tool\" = \"$FILL_TOOL\" ]; then\n"
    "  dd if=/dev/zero of=filler bs=4096 2>/dev/null\n"
    "  truncate -s \"-$FILL_LEAVE\" filler\n"
    "fi\n"
    "\"/usr/bin/$tool\" \"$@\"\n"
    "status=$?\n"
    "for f in $CUT_FILES; do\n"
    "  [ -f \"$f\" ] || continue\n"
    "  if [ \"$CUT_BYTES\" = all ]; then truncate -s 0 \"$f\"; else truncate -s \"-$CUT_BYTES\" \"$f\"; fi\n"
    "done\n"
    "exit $status\n";

// A folder with kDiskFaultTool as gnuplot and as xsltproc.
class DiskFaultTools {
 public:
  DiskFaultTools() {
    for (const char* tool : {"gnuplot", "xsltproc"}) {
      dir_.write(tool, kDiskFaultTool);
      chmod(dir_.file(tool).c_str(), 0755);
    }
  }
  // The search path with the stand-ins first.
  std::string path() const { return dir_.path() + ":" + getenv("PATH"); }

 private:
  kvc::test::TempDir dir_;
};

// The images of the Timed report and its page.
const std::vector<std::string> kTimedImages = {
    "Timed_prof.999.thumb.png",  "Timed_prof.999.svg",  "Timed_prof.1010.thumb.png", "Timed_prof.1010.svg",
    "Timed_prof.1011.thumb.png", "Timed_prof.1011.svg", "Timed_prof.1008.thumb.png", "Timed_prof.1008.svg"};
const char kTimedPage[] = "Timed_prof.html";

// Whether a file of the report under its name is whole for its kind.
bool wholeReportFile(const std::string& path) {
  const auto endsWith = [&](const char* end) {
    return path.size() >= std::strlen(end) && path.compare(path.size() - std::strlen(end), std::string::npos, end) == 0;
  };
  return kvc::toolFileIsWhole(path, endsWith(".png")    ? kvc::ToolFileKind::Png
                                    : endsWith(".svg") ? kvc::ToolFileKind::Svg
                                                       : kvc::ToolFileKind::Html);
}

}  // namespace

// gnuplot and xsltproc may end with status 0 and leave a file cut short (a
// disk that fills while they write): such a file never takes the name of
// an image or of the page. The earlier images (all of them: the set stays
// one run's) or the earlier page stay, the cut file is named on standard
// error, and the run ends with status 1. A file that ends whole takes its
// name as before.
TEST(ModelInfoProgram, CutImagesOrPageKeepTheEarlierOnes) {
  DiskFaultTools tools;
  const std::string page = kTimedPage;
  const std::string finalLine = "Time measurements are stored in Timed_prof.html";
  struct Case {
    const char* label;
    const char* cutFiles;  // working names the stand-in cuts
    const char* cutBytes;
    int status;
    std::string err;
    bool imagesKept;
    bool pageKept;
  };
  const std::vector<Case> cases = {
      {"an SVG cut inside its drawing", "Timed_prof.1011.svg.*.part", "300", 1,
       "Failed to write Timed_prof.1011.svg: gnuplot left it incomplete\n", true, false},
      {"a thumbnail without its last byte", "Timed_prof.999.thumb.png.*.part", "1", 1,
       "Failed to write Timed_prof.999.thumb.png: gnuplot left it incomplete\n", true, false},
      {"every image empty", "Timed_prof.*.png.*.part Timed_prof.*.svg.*.part", "all", 1,
       [] {
         std::string lines;
         for (const std::string& image : kTimedImages)
           lines += "Failed to write " + image + ": gnuplot left it incomplete\n";
         return lines;
       }(),
       true, false},
      {"the page cut inside its body", "Timed_prof.html.*.part", "200", 1,
       "Failed to write Timed_prof.html: xsltproc left it incomplete\n", false, true},
      {"the page without its last line end", "Timed_prof.html.*.part", "1", 0, "", false, false},
      {"each SVG without its last line end", "Timed_prof.*.svg.*.part", "1", 0, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kvc::test::TempDir dir;
    completeRun(dir, true);
    std::vector<std::string> drawn = kTimedImages;
    drawn.push_back(page);
    const auto earlier = contents(dir, drawn);
    for (const auto& f : earlier) ASSERT_NE(f.second, "<missing>") << f.first;

    // Another run, so that its images differ from the earlier ones.
    dir.write("Timed_init.txt", timedInit({{solvertest::kStop, "2.0 // stop time"}}));
    kvc::test::RunOptions o = timedOptions(dir, true);
    o.env["PATH"] = tools.path();
    o.env["CUT_FILES"] = c.cutFiles;
    o.env["CUT_BYTES"] = c.cutBytes;
    const kvc::test::RunResult r = kvc::test::runProgram(kTimedProgram, {}, o);
    EXPECT_EQ(r.status, c.status) << kvc::test::describe(r);
    EXPECT_EQ(r.err, c.err);
    // The line that points to the page comes when the page was made.
    EXPECT_EQ(r.out.find(finalLine) != std::string::npos, !c.pageKept) << r.out;
    const auto after = contents(dir, drawn);
    for (const std::string& name : drawn) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(wholeReportFile(dir.file(name)));
      if (name == page ? c.pageKept : c.imagesKept) {
        EXPECT_TRUE(after.at(name) == earlier.at(name)) << "the earlier file changed";
      }
    }
    if (!c.imagesKept) {
      EXPECT_NE(after.at("Timed_prof.999.svg"), earlier.at("Timed_prof.999.svg"));
    }
    // The report itself is the new run's, whole.
    expectDataAgreesWithXml(dir);
    EXPECT_EQ(parseXml(dir.read("Timed_prof.xml")).root.kid("modelinfo").kid("numStep").text, "8");
    EXPECT_EQ(workingNames(dir), std::vector<std::string>{});
  }
}

namespace {

// Exit code of the child that could not make the file system.
const int kNoMount = 77;

// A file system of this size holds a whole report of Timed several times.
const size_t kTimedRoom = size_t(2) << 20;

struct FullDiskRun {
  bool mounted = false;
  int status = -1;
  std::string err, out;
  std::map<std::string, std::string> earlier, after;  // the images and the page
  std::vector<std::string> names;                     // what the file system holds after
};

// On a file system of the test's own (in a forked child): a whole report
// with images and page, then another run whose tool `fillTool` starts on
// that file system full but for `leave` bytes (the stand-ins of tools
// fill it).
FullDiskRun drawOnAFullDisk(const DiskFaultTools& tools, const char* fillTool, size_t leave) {
  kvc::test::TempDir dir;
  const std::string fs = dir.file("fs");
  mkdir(fs.c_str(), 0777);
  std::vector<std::string> drawn = kTimedImages;
  drawn.push_back(kTimedPage);
  const pid_t child = fork();
  if (child == 0) {
    if (!kvc::test::mountOwnTmpfs(fs, kTimedRoom)) _exit(kNoMount);
    kvc::test::RunOptions o;
    o.workdir = fs;
    o.env["TMPDIR"] = fs;
    o.env["VIDIDOZORIDO"] = KVC_BINARY_DIR;
    o.env["PATH"] = tools.path();
    o.timeoutSeconds = 120;  // a hang guard only
    kvc::test::writeFile(fs + "/Timed_init.txt", timedInit());
    const kvc::test::RunResult first = kvc::test::runProgram(kTimedProgram, {}, o);
    if (!first.exited || first.status != 0) _exit(1);
    for (const std::string& name : drawn)
      kvc::test::writeFile(dir.file("earlier." + name), kvc::test::readFile(fs + "/" + name));
    kvc::test::writeFile(fs + "/Timed_init.txt", timedInit({{solvertest::kStop, "2.0 // stop time"}}));
    o.env["FILL_TOOL"] = fillTool;
    o.env["FILL_LEAVE"] = std::to_string(leave);
    const kvc::test::RunResult r = kvc::test::runProgram(kTimedProgram, {}, o);
    kvc::test::writeFile(dir.file("status"), std::to_string(r.exited ? r.status : 128 + r.signal));
    kvc::test::writeFile(dir.file("err"), r.err);
    kvc::test::writeFile(dir.file("out"), r.out);
    for (const std::string& name : drawn)
      kvc::test::writeFile(dir.file("after." + name), wholeReportFile(fs + "/" + name)
                                                          ? kvc::test::readFile(fs + "/" + name)
                                                          : "<not whole>");
    std::string names;
    for (const std::string& name : namesIn(fs)) names += name + "\n";
    kvc::test::writeFile(dir.file("names"), names);
    _exit(0);
  }
  FullDiskRun run;
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMount) return run;
  run.mounted = true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.status = std::atoi(dir.read("status").c_str());
  run.err = dir.read("err");
  run.out = dir.read("out");
  for (const std::string& name : drawn) {
    run.earlier[name] = dir.read("earlier." + name);
    run.after[name] = dir.read("after." + name);
  }
  run.names = kvc::test::splitLines(dir.read("names"));
  return run;
}

}  // namespace

// The real gnuplot on a disk that fills while it draws ends with status 0
// and leaves its images cut short or empty: none of them takes an image's
// name, each is named on standard error, and the run ends with status 1.
// Every image and the page under its name is whole afterwards: the earlier
// images stay, and the page is the earlier one or a whole new one. Skipped
// where the test may not mount a file system of its own.
TEST(ModelInfoProgram, DiskThatFillsWhileGnuplotDrawsKeepsTheEarlierImages) {
  struct Case {
    const char* label;
    size_t leave;  // bytes left when gnuplot starts
  };
  DiskFaultTools tools;
  for (const Case& c : {Case{"no room at all", 0}, Case{"room for a few images", 12 << 10}}) {
    SCOPED_TRACE(c.label);
    const FullDiskRun r = drawOnAFullDisk(tools, "gnuplot", c.leave);
    if (!r.mounted) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    ASSERT_FALSE(r.earlier.empty()) << "the first run failed";
    EXPECT_EQ(r.status, 1) << r.err;
    // One line for each image gnuplot left incomplete, at least one. The
    // page is made on the disk as the discarded images left it: xsltproc
    // may find it full, say so and fail, which is a warning.
    const std::vector<std::string> lines = kvc::test::splitLines(r.err);
    size_t images = 0;
    for (const std::string& line : lines) {
      bool known = line == "Failed to write Timed_prof.html: xsltproc left it incomplete" ||
                   line == "I/O error : No space left on device" ||
                   line.rfind("Warning: Failed to generate html version of profiling results: xsltproc", 0) == 0;
      for (const std::string& image : kTimedImages) {
        if (line == "Failed to write " + image + ": gnuplot left it incomplete") {
          known = true;
          images += 1;
        }
      }
      EXPECT_TRUE(known) << line << "\n" << r.err;
    }
    EXPECT_GE(images, 1u) << r.err;
    for (const std::string& image : kTimedImages) EXPECT_TRUE(r.after.at(image) == r.earlier.at(image)) << image;
    EXPECT_NE(r.after.at(kTimedPage), "<not whole>");
    for (const std::string& name : r.names) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}
