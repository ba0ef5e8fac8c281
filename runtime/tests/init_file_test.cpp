// The init file reader: its line kinds and whole files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "handmade_record.h"
#include "init_file.h"
#include "simulation_runtime.h"

namespace {

using kvc::InitFileError;
using kvc::InitFileSettings;
// The hand-built record of these tests. The reader gives every String
// variable a copy of its own that the runtime never releases; the record
// releases them here, so that a leak checker sees only real leaks.
class HandRecord : public kvc::test::HandRecord {
 public:
  using kvc::test::HandRecord::HandRecord;
  ~HandRecord() {
    releaseTexts(d.stringVariables.parameters, d.stringVariables.nParameters);
    releaseTexts(d.stringVariables.algebraics, d.stringVariables.nAlgebraic);
  }

 private:
  static void releaseTexts(const char** texts, sim_int n) {
    for (sim_int i = 0; texts != nullptr && i < n; ++i) std::free(const_cast<char*>(texts[i]));
  }
};

// ---------------------------------------------------------------------------
// Line kinds.

struct NumberCase {
  std::string line;
  kvc::NumberParse result;
  double value;  // expected for NumberOk
};

TEST(InitFileLines, NumberLine) {
  const NumberCase cases[] = {
      {"0.0 // start time", kvc::NumberOk, 0.0},
      {"2.5", kvc::NumberOk, 2.5},
      {"true", kvc::NumberOk, 1.0},
      {"2.5 // a comment saying true", kvc::NumberOk, 1.0},  // "true" anywhere wins
      {"false", kvc::NumberOk, 0.0},
      {"7 // false start", kvc::NumberOk, 0.0},
      {"1e-06 // tolerance", kvc::NumberOk, 1e-06},
      // Every form of a number reads as before: exponents, hex, leading
      // blanks, a CR LF line end, a comment without a blank before "//".
      {"   -3.25e2 // x", kvc::NumberOk, -325.0},
      {"1E+3", kvc::NumberOk, 1000.0},
      {"0x1p-4 // sixteenth", kvc::NumberOk, 0.0625},
      {"\t+.5", kvc::NumberOk, 0.5},
      {"5.", kvc::NumberOk, 5.0},
      {"9.81\r", kvc::NumberOk, 9.81},
      {"0.8 // e\r", kvc::NumberOk, 0.8},
      {"9.81// g", kvc::NumberOk, 9.81},
      {"9.81\t// g", kvc::NumberOk, 9.81},
      {"1.5 2.5", kvc::NumberOk, 1.5},
      // Lines of any length are read whole: the value survives a long comment.
      {"1.5 // " + std::string(3000, 'c'), kvc::NumberOk, 1.5},
      {std::string(200, ' ') + "4.75", kvc::NumberOk, 4.75},
      // No number: an error for the reader, never a silent 0.
      {"abc", kvc::NumberMissing, 0.0},
      {"", kvc::NumberMissing, 0.0},
      {"   // only a comment", kvc::NumberMissing, 0.0},
      {"- 1", kvc::NumberMissing, 0.0},
      // Text glued to the number: an error, never the number's first part.
      {"0,8 // e", kvc::NumberGlued, 0.0},  // a decimal comma would read 0
      {"9,81", kvc::NumberGlued, 0.0},
      {"   -3.25e2xyz", kvc::NumberGlued, 0.0},
      {"1e // x", kvc::NumberGlued, 0.0},
      {"1d-3", kvc::NumberGlued, 0.0},
      {"0x", kvc::NumberGlued, 0.0},
      {"0.5s", kvc::NumberGlued, 0.0},
      {"1/2", kvc::NumberGlued, 0.0},
      {"1_000", kvc::NumberGlued, 0.0},
      {std::string("1.5\0// x", 8), kvc::NumberGlued, 0.0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    double value = -99.0;
    EXPECT_EQ(kvc::parseNumberLine(c.line, &value), c.result);
    EXPECT_EQ(value, c.result == kvc::NumberOk ? c.value : -99.0);
  }
}

TEST(InitFileLines, BooleanLine) {
  struct Case {
    std::string line;
    bool boolean;  // false: the line holds no Boolean
    bool value;
  };
  const Case cases[] = {
      {"true", true, true},
      {"false", true, false},
      {"1", true, true},
      {"0", true, false},
      {"  true // x", true, true},
      {"1 // '飛行'", true, true},
      {"0 // '影響' (on or below the ground): no", true, false},
      {"false // not true", true, false},  // the comment does not count
      {"1// x", true, true},
      {"0\r", true, false},
      {"\ttrue\t", true, true},
      {std::string(500, ' ') + "true", true, true},
      // Anything else is refused, not read as false.
      {"True", false, false},
      {"TRUE", false, false},
      {"2", false, false},
      {"-1", false, false},
      {"1.0", false, false},
      {"01", false, false},
      {"yes", false, false},
      {"truex", false, false},
      {"1,0", false, false},
      {"", false, false},
      {"   // b", false, false},
      {std::string("1\0", 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    bool value = c.value;
    if (!c.boolean) value = true;
    EXPECT_EQ(kvc::parseBooleanLine(c.line, &value), c.boolean);
    EXPECT_EQ(value, c.boolean ? c.value : true);  // unchanged when refused
  }
}

struct StringCase {
  std::string line;
  bool hasQuote;
  std::string value;  // expected when hasQuote; else the old value stays
};

TEST(InitFileLines, StringLine) {
  const std::string longText(5000, 'z');
  const StringCase cases[] = {
      {"\"dassl\"", true, "dassl"},
      {"\"dassl\" // method", true, "dassl"},
      {"\"r\\[1.\\]\" // filter", true, "r\\[1.\\]"},
      {"\"\"", true, ""},
      {"\"", true, ""},  // the only quote is the first character: empty text
      {"x\"", true, ""},
      {"\"a \"quoted\" word\"", true, "a \"quoted\" word"},
      {"euler", false, ""},
      {"", false, ""},
      {"\"" + longText + "\"", true, longText},  // no 2047-character cap
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    std::string value = "old";
    EXPECT_EQ(kvc::parseStringLine(c.line, &value), c.hasQuote);
    EXPECT_EQ(value, c.hasQuote ? c.value : "old");
  }
}

TEST(InitFileLines, IntegerText) {
  struct Case {
    std::string text;
    kvc::IntegerParse result;
    sim_int value;
  };
  const Case cases[] = {
      {"12", kvc::IntegerOk, 12},
      {"  200 // ny", kvc::IntegerOk, 200},
      {"-7", kvc::IntegerOk, -7},
      {"+3", kvc::IntegerOk, 3},
      {"0", kvc::IntegerOk, 0},
      {"-0", kvc::IntegerOk, 0},
      {"007", kvc::IntegerOk, 7},  // decimal, not octal
      {"2147483647", kvc::IntegerOk, 2147483647},
      {"-2147483648", kvc::IntegerOk, -2147483647 - 1},
      // A comment after white space or "//", and a line end of a CR LF file.
      {"12//c", kvc::IntegerOk, 12},
      {"12\t// c", kvc::IntegerOk, 12},
      {"12 abc", kvc::IntegerOk, 12},
      {"12 3.7", kvc::IntegerOk, 12},
      {"12\r", kvc::IntegerOk, 12},
      {"2147483647 // the largest", kvc::IntegerOk, 2147483647},
      {"2147483648", kvc::IntegerOutOfRange, 0},
      {"-2147483649", kvc::IntegerOutOfRange, 0},
      {"4294967296 // wraps to 0 in 32 bits", kvc::IntegerOutOfRange, 0},
      {"99999999999999999999999", kvc::IntegerOutOfRange, 0},
      {"abc", kvc::IntegerMissing, 0},
      {"-", kvc::IntegerMissing, 0},
      {"- 5", kvc::IntegerMissing, 0},
      {"--5", kvc::IntegerMissing, 0},
      {"", kvc::IntegerMissing, 0},
      {"// 5", kvc::IntegerMissing, 0},
      {".5", kvc::IntegerMissing, 0},
      // More of a number, or other text, glued to the digits.
      {"1.5", kvc::IntegerGlued, 0},
      {"3.7", kvc::IntegerGlued, 0},
      {"3.", kvc::IntegerGlued, 0},
      {"1e3", kvc::IntegerGlued, 0},
      {"12abc", kvc::IntegerGlued, 0},
      {"0x10", kvc::IntegerGlued, 0},
      {"12/3", kvc::IntegerGlued, 0},
      {"12,5", kvc::IntegerGlued, 0},
      {"99999999999.5", kvc::IntegerGlued, 0},
      {std::string("12\0abc", 6), kvc::IntegerGlued, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim_int v = -99;
    EXPECT_EQ(kvc::parseIntegerText(c.text, &v), c.result);
    EXPECT_EQ(v, c.result == kvc::IntegerOk ? c.value : -99);
  }
}

TEST(InitFileLines, CommentedValueReaders) {
  std::istringstream in("2.5 // x\n\"dassl\"\nnone\n");
  double d = 0;
  std::string s = "keep";
  EXPECT_TRUE(read_commented_value(in, &d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(read_commented_value(in, &s));
  EXPECT_EQ(s, "dassl");
  EXPECT_TRUE(read_commented_value(in, &s));
  EXPECT_EQ(s, "dassl");  // no quote: unchanged
  EXPECT_FALSE(read_commented_value(in, &d));
}

// ---------------------------------------------------------------------------
// Whole files, on a hand-built record with one variable of every kind.

// The lines of a file for the hand record: settings, sizes, values.
std::vector<std::string> handFileLines() {
  return {
      "0.5 // start",      "2.5 // stop",        "0.25 // step",     "1e-05 // tolerance",
      "\"rungekutta\"",    "\"mat\" // format",  "\"x.*|y.*\"",      "1 // nx",
      "1 // ny",           "1 // np",            "1 // npint",       "1 // nyint",
      "1 // npbool",       "1 // nybool",        "1 // npstr",       "1 // nystr",
      "1.5 // x1",         "-2.5 // der(x1)",    "3.5 // y1",        "4.5 // p1",
      "42 // ip1",         "",                   "  -17 // i1",      "true // bp1",
      "1 // b1",           "\"hello\" // sp1",   "no quotes // s1",
  };
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

void read(const std::string& text, sim_DATA* d, InitFileSettings* s, const char* methodFlag = nullptr) {
  std::istringstream in(text);
  kvc::readInitFile(in, "hand_init.txt", methodFlag, d, s);
}

TEST(InitFileRead, EveryKindOfValue) {
  HandRecord r;
  InitFileSettings s;
  read(join(handFileLines()), &r.d, &s);
  EXPECT_EQ(s.start, 0.5);
  EXPECT_EQ(s.stop, 2.5);
  EXPECT_EQ(s.stepSize, 0.25);
  EXPECT_EQ(r.d.stepSize, 0.25);
  EXPECT_EQ(s.outputSteps, 8);
  EXPECT_EQ(s.tolerance, 1e-05);
  EXPECT_EQ(s.method, "rungekutta");
  EXPECT_EQ(s.outputFormat, "mat");
  EXPECT_EQ(s.variableFilter, "x.*|y.*");
  EXPECT_EQ(r.d.states[0], 1.5);
  EXPECT_EQ(r.d.statesDerivatives[0], -2.5);
  EXPECT_EQ(r.d.algebraics[0], 3.5);
  EXPECT_EQ(r.d.parameters[0], 4.5);
  EXPECT_EQ(r.d.intVariables.parameters[0], 42);
  // An integer is read after skipping white space, the blank line included.
  EXPECT_EQ(r.d.intVariables.algebraics[0], -17);
  EXPECT_EQ(r.d.boolVariables.parameters[0], 1);
  EXPECT_EQ(r.d.boolVariables.algebraics[0], 1);  // "1 // b1"
  ASSERT_NE(r.d.stringVariables.parameters[0], nullptr);
  EXPECT_STREQ(r.d.stringVariables.parameters[0], "hello");
  ASSERT_NE(r.d.stringVariables.algebraics[0], nullptr);
  EXPECT_STREQ(r.d.stringVariables.algebraics[0], "");  // no quote: a new empty text
}

TEST(InitFileRead, MethodFlagConsumesTheMethodLine) {
  HandRecord r;
  InitFileSettings s;
  read(join(handFileLines()), &r.d, &s, "euler");
  EXPECT_EQ(s.method, "euler");
  EXPECT_EQ(s.outputFormat, "mat");  // the following lines keep their meaning
  EXPECT_EQ(r.d.states[0], 1.5);
}

TEST(InitFileRead, MethodLineWithoutQuotesKeepsTheCallersMethod) {
  HandRecord r;
  std::vector<std::string> lines = handFileLines();
  lines[4] = "dassl";
  InitFileSettings s;
  s.method = "";
  read(join(lines), &r.d, &s);
  EXPECT_EQ(s.method, "");
}

TEST(InitFileRead, OutputSteps) {
  struct Case {
    const char* start;
    const char* stop;
    const char* step;
    sim_int steps;
  };
  const Case cases[] = {
      {"0", "1.5", "0.1", 15},  // 15.000000000000002 truncates to 15
      {"0", "0.5", "0.01", 50},
      {"1", "2", "0.3", 3},     // 3.33 truncates toward zero
      {"2", "1", "0.3", -3},    // start > stop stays allowed: toward zero
      {"0", "1", "0.015625", 64},
      {"0", "0", "0.1", 0},
      // Quotients a few ulps below the count the user meant are that count.
      {"0", "0.6", "0.1", 6},      // 5.999999999999999
      {"0.25", "2.05", "0.1", 18},  // 17.999999999999996
      {"0", "0.7", "0.1", 7},      // 6.999999999999999
      {"0", "-0.6", "0.1", -6},
      // Farther off than rounding can explain: truncated as before.
      {"0", "1", "0.7", 1},
      {"0", "0.99999999", "0.1", 9},
      {"0", "0.6", "0.10000001", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.stop + " " + c.step);
    std::vector<std::string> lines = handFileLines();
    lines[0] = c.start;
    lines[1] = c.stop;
    lines[2] = c.step;
    HandRecord r;
    InitFileSettings s;
    read(join(lines), &r.d, &s);
    EXPECT_EQ(s.outputSteps, c.steps);
  }
}

// A bad file: the message names the file and, where it applies, the line.
struct BadCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> messageParts;
};

std::vector<std::string> with(std::vector<std::string> lines, size_t index, const std::string& text) {
  lines[index] = text;
  return lines;
}
std::vector<std::string> firstLines(size_t n) {
  std::vector<std::string> lines = handFileLines();
  lines.resize(n);
  return lines;
}

// The message with which the reader refuses the file for a batch run;
// empty when it reads the file.
std::string batchRefusal(const std::vector<std::string>& lines) {
  HandRecord r;
  InitFileSettings s;
  try {
    read(join(lines), &r.d, &s);
  } catch (const InitFileError& e) {
    return e.what();
  }
  return std::string();
}

TEST(InitFileRead, BadFilesAreRefusedWithAClearMessage) {
  const std::vector<std::string> file = handFileLines();
  const BadCase cases[] = {
      {"empty file", {}, {"hand_init.txt", "line 1", "start time"}},
      {"ends in the sizes", firstLines(10), {"hand_init.txt", "line 11", "npint"}},
      {"ends before the last value", firstLines(26), {"hand_init.txt", "line 27", "s1"}},
      {"size not a number", with(file, 8, "many // ny"), {"hand_init.txt", "line 9", "size ny is not an integer: many // ny"}},
      {"size with a fraction", with(file, 7, "1.0 // nx"), {"hand_init.txt", "line 8", "size nx is not an integer: 1.0 // nx"}},
      {"size out of range", with(file, 7, "4294967297"), {"hand_init.txt", "line 8", "nx"}},
      {"step size zero", with(file, 2, "0"), {"hand_init.txt", "line 3", "step size"}},
      {"step size negative", with(file, 2, "-0.1"), {"hand_init.txt", "line 3", "step size"}},
      {"step size not finite", with(file, 2, "inf"), {"hand_init.txt", "line 3", "step size"}},
      {"step size NaN", with(file, 2, "nan"), {"hand_init.txt", "line 3", "step size"}},
      {"output steps beyond int",
       with(with(file, 1, "1e300"), 2, "1e-300"),
       {"hand_init.txt", "integer range"}},
      {"stop not finite", with(file, 1, "inf"), {"hand_init.txt", "integer range"}},
      // Steps below half an ulp of the start or the stop time: the time
      // would stand still.
      {"step does not advance a start of 1e16",
       with(with(with(file, 0, "1e16"), 1, "1.0000000000001e16"), 2, "1"),
       {"hand_init.txt", "lines 1 and 3", "step size 1 does not advance the start time 1e+16"}},
      {"step does not advance a Unix-time start",
       with(with(with(file, 0, "1.7e9"), 1, "1.7e9"), 2, "1e-7"),
       {"hand_init.txt", "lines 1 and 3", "start time 1.7e+09"}},
      {"step does not advance the stop time 2^53 (but the start just below it)",
       with(with(with(file, 0, "9007199254740980"), 1, "9007199254740992"), 2, "1"),
       {"hand_init.txt", "lines 2 and 3", "does not advance the stop time 9.0072e+15"}},
      {"integer value out of range", with(file, 20, "3000000000"), {"hand_init.txt", "line 21", "ip1"}},
      {"integer value below the range", with(file, 20, "-2147483649 // ip1"),
       {"hand_init.txt", "line 21", "value of ip1 is out of the integer range: -2147483649 // ip1"}},
      // Integer lines that hold no integer, or more than one, are errors,
      // not zeros or the integer's first digits.
      {"integer value of letters", with(file, 20, "abc"), {"hand_init.txt", "line 21", "value of ip1 is not an integer: abc"}},
      {"integer value with a fraction", with(file, 20, "3.7"), {"hand_init.txt", "line 21", "value of ip1 is not an integer: 3.7"}},
      {"integer value with an exponent", with(file, 20, "1e3 // ip1"), {"hand_init.txt", "line 21", "ip1 is not an integer: 1e3 // ip1"}},
      {"integer value glued to letters", with(file, 20, "12abc"), {"hand_init.txt", "line 21", "ip1 is not an integer: 12abc"}},
      // The blank line 22 is skipped: the message names line 23.
      {"integer algebraic after a blank line", with(file, 22, "  -17.0 // i1"),
       {"hand_init.txt", "line 23", "value of i1 is not an integer:   -17.0 // i1"}},
      // Number lines that hold no number are errors, not zeros.
      {"stop time of letters", with(file, 1, "abc"), {"hand_init.txt", "line 2", "stop time is not a number: abc"}},
      {"empty tolerance line", with(file, 3, ""), {"hand_init.txt", "line 4", "tolerance is not a number"}},
      {"state start value that is a comment", with(file, 16, "// x1"),
       {"hand_init.txt", "line 17", "start value of x1 is not a number: // x1"}},
      {"parameter value of letters", with(file, 19, "p // p1"), {"hand_init.txt", "line 20", "p1"}},
      // Text glued to a number is an error, not the number's first part:
      // a decimal comma on a value line and on each experiment line.
      {"parameter with a decimal comma", with(file, 19, "0,8 // p1"),
       {"hand_init.txt", "line 20", "value of p1 is not a number: 0,8 // p1"}},
      {"state start value with a unit", with(file, 16, "1.5m // x1"), {"hand_init.txt", "line 17", "x1"}},
      {"start time with a decimal comma", with(file, 0, "0,5 // start"), {"hand_init.txt", "line 1", "start time is not a number"}},
      {"stop time with a decimal comma", with(file, 1, "2,5"), {"hand_init.txt", "line 2", "stop time is not a number"}},
      {"step size with a decimal comma", with(file, 2, "0,25"), {"hand_init.txt", "line 3", "step size is not a number"}},
      {"tolerance with a decimal comma", with(file, 3, "1,0e-5"), {"hand_init.txt", "line 4", "tolerance is not a number"}},
      // Boolean lines that hold none of true, false, 1 and 0.
      {"Boolean parameter of 2", with(file, 23, "2 // bp1"),
       {"hand_init.txt", "line 24", "value of bp1 is not a Boolean (true, false, 1 or 0): 2 // bp1"}},
      {"Boolean algebraic of yes", with(file, 24, "yes // b1"), {"hand_init.txt", "line 25", "value of b1 is not a Boolean"}},
      {"Boolean algebraic in capitals", with(file, 24, "True"), {"hand_init.txt", "line 25", "b1"}},
      {"empty Boolean line", with(file, 24, ""), {"hand_init.txt", "line 25", "b1"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string m = batchRefusal(c.lines);
    EXPECT_FALSE(m.empty()) << "no error";
    for (const std::string& part : c.messageParts)
      EXPECT_NE(m.find(part), std::string::npos) << "'" << part << "' missing in: " << m;
  }
}

// The interactive road runs from 0 one step at a time and uses neither the
// start nor the stop time: a time grid that a batch run refuses (too many
// output steps, a step that does not advance the start or the stop time)
// is read there, the rest of the file as usual, and the count of output
// steps is left as the caller gave it.
TEST(InitFileRead, TheInteractiveRoadTakesAnyTimeGrid) {
  const std::vector<std::string> file = handFileLines();
  struct GridCase {
    const char* what;
    std::vector<std::string> lines;
    const char* batchRefusal;
  };
  const GridCase cases[] = {
      {"stop 5e6 at a step of 1e-5", with(with(file, 1, "5e6"), 2, "1e-5"), "integer range"},
      {"stop 1e300 at a step of 1e-300", with(with(file, 1, "1e300"), 2, "1e-300"), "integer range"},
      {"start 1e16 at a step of 1", with(with(with(file, 0, "1e16"), 1, "1.0000000000001e16"), 2, "1"),
       "does not advance the start time"},
      {"stop 2^53 at a step of 1", with(with(with(file, 0, "9007199254740980"), 1, "9007199254740992"), 2, "1"),
       "does not advance the stop time"},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string refusal = batchRefusal(c.lines);
    EXPECT_NE(refusal.find(c.batchRefusal), std::string::npos) << "refused with: " << refusal;
    HandRecord r;
    InitFileSettings s;
    s.outputSteps = 1;
    std::istringstream in(join(c.lines));
    ASSERT_NO_THROW(kvc::readInitFile(in, "hand_init.txt", nullptr, &r.d, &s, kvc::InitFileRoad::kInteractive));
    EXPECT_EQ(s.outputSteps, 1);
    EXPECT_EQ(s.method, "rungekutta");
    EXPECT_EQ(s.tolerance, 1e-05);
    EXPECT_EQ(r.d.parameters[0], 4.5);
  }
}

// The cap on a line's length, at its edge: a line of exactly 16 MiB (line
// end not counted) is read whole, one byte more is refused, both on a line
// of its own and as the stop time of a whole file (the comment after the
// value fills the line), with or without a line end after it.
TEST(InitFileRead, LineCapAtItsEdge) {
  const size_t cap = size_t(16) << 20;
  ASSERT_EQ(kvc::kMaxInitLineBytes, cap);
  const std::string value = "2.5 // ";
  for (const size_t length : {cap - 1, cap, cap + 1}) {
    for (const bool lineEnd : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (lineEnd ? " bytes and a line end" : " bytes"));
      const bool fits = length <= cap;
      const std::string line = value + std::string(length - value.size(), 'c');
      {
        std::istringstream in(line + (lineEnd ? "\nnext\n" : ""));
        std::string got;
        bool tooLong = true;
        EXPECT_TRUE(kvc::readBoundedLine(in, &got, &tooLong));
        EXPECT_EQ(tooLong, !fits);
        if (fits) {
          EXPECT_EQ(got.size(), length);
          EXPECT_TRUE(got == line);
        }
      }
      if (!lineEnd) continue;  // the stop time's line is not the file's last
      std::vector<std::string> lines = handFileLines();
      lines[1] = line;
      HandRecord r;
      InitFileSettings s;
      std::string error;
      try {
        read(join(lines), &r.d, &s);
      } catch (const InitFileError& e) {
        error = e.what();
      }
      if (fits) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(s.stop, 2.5);
      } else {
        EXPECT_NE(error.find("line 2: the line (stop time) is longer than 16 MiB."),
                  std::string::npos)
            << error;
      }
    }
  }
}

TEST(InitFileRead, SizeMismatchGivesTheTenLines) {
  HandRecord r;
  std::vector<std::string> lines = handFileLines();
  lines[7] = "2 // nx";   // differs
  lines[12] = "0 // npbool";  // differs
  InitFileSettings s;
  try {
    read(join(lines), &r.d, &s);
    FAIL() << "no error";
  } catch (const InitFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error, input data file does not match model.\n"
              "nx in initfile: 2 from model code :1\n"
              "ny in initfile: 1 from model code :1\n"
              "np in initfile: 1 from model code :1\n"
              "npint in initfile: 1 from model code: 1\n"
              "nyint in initfile: 1 from model code: 1\n"
              "npbool in initfile: 0 from model code: 1\n"
              "nybool in initfile: 1 from model code: 1\n"
              "npstr in initfile: 1 from model code: 1\n"
              "nystr in initfile: 1 from model code: 1");
  }
}

// Each of the nine sizes is compared with the model on its own: one size
// off by one, up or down, with the other eight right, is refused, and the
// size's line shows the file's value against the model's (1 for every size
// of the hand record); the other lines show 1 against 1.
TEST(InitFileRead, EachSizeOffByOneIsRefusedNamingIt) {
  const struct {
    const char* name;
    const char* separator;  // the first three put the blank before the colon
  } sizes[] = {{"nx", " :"},    {"ny", " :"},     {"np", " :"},     {"npint", ": "}, {"nyint", ": "},
               {"npbool", ": "}, {"nybool", ": "}, {"npstr", ": "}, {"nystr", ": "}};
  for (int i = 0; i < 9; ++i) {
    for (int value : {0, 2}) {
      SCOPED_TRACE(std::string(sizes[i].name) + " = " + std::to_string(value));
      HandRecord r;
      InitFileSettings s;
      std::vector<std::string> lines = handFileLines();
      lines[static_cast<size_t>(7 + i)] = std::to_string(value) + " // " + sizes[i].name;
      std::string expected = "Error, input data file does not match model.";
      for (int j = 0; j < 9; ++j)
        expected += std::string("\n") + sizes[j].name + " in initfile: " + (j == i ? std::to_string(value) : "1") +
                    " from model code" + sizes[j].separator + "1";
      try {
        read(join(lines), &r.d, &s);
        ADD_FAILURE() << "accepted";
      } catch (const InitFileError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
}

TEST(InitFileRead, VerboseLines) {
  HandRecord r;
  InitFileSettings s;
  sim_verbose = 1;
  testing::internal::CaptureStdout();
  read(join(handFileLines()), &r.d, &s, "euler");
  std::string out = testing::internal::GetCapturedStdout();
  sim_verbose = 0;
  const char* expected[] = {
      "read start = 0.5 from init file.\n",
      "read stop = 2.5 from init file.\n",
      "read stepSize = 0.25 from init file.\n",
      "read tolerance = 1e-05 from init file.\n",
      "read method  = euler from commandline.\n",
      "read outputFormat = mat from init file.\n",
      "read variableFilter = x.*|y.* from init file.\n",
      "read x1 = 1.5 from init file.\n",
      "read der(x1) = -2.5 from init file.\n",
      "read ip1 = 42 from init file.\n",
      "read i1 = -17 from init file.\n",
      "read bp1 = 1 from init file.\n",
      "read b1 = 1 from init file.\n",
      "read sp1 = \"hello\" from init file.\n",
      "read s1 from init file.\n",
      "Read parameter data from file hand_init.txt\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
