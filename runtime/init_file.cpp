// The init file reader. The file is read line by line; each line is read
// whole, up to 16 MiB (a longer one is an error naming it).
#include "init_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "c_locale.h"
#include "simulation_runtime.h"

namespace kvc {

namespace {
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether the text from end on is a comment: nothing, or white space or
// "//" first. A zero byte inside the line is text glued to the value.
bool commentFollows(const std::string& line, const char* end) {
  if (end == line.c_str() + line.size()) return true;
  return isWhiteSpace(*end) || (end[0] == '/' && end[1] == '/');
}
}  // namespace

NumberParse parseNumberLine(const std::string& line, double* value) {
  if (line.find("true") != std::string::npos) {
    *value = 1.0;
    return NumberOk;
  }
  if (line.find("false") != std::string::npos) {
    *value = 0.0;
    return NumberOk;
  }
  // strtod skips leading blanks; the comment after the number must be set
  // off from it, or "0,8" would read 0 and "9,81" 9.
  const char* text = line.c_str();
  char* end = nullptr;
  const double v = strtodC(text, &end);
  if (end == text) return NumberMissing;
  if (!commentFollows(line, end)) return NumberGlued;
  *value = v;
  return NumberOk;
}

bool parseBooleanLine(const std::string& line, bool* value) {
  // The value is the first word: after blanks, up to a blank, "//" or the
  // line end.
  size_t begin = 0;
  while (begin < line.size() && isWhiteSpace(line[begin])) ++begin;
  size_t end = begin;
  while (end < line.size() && !isWhiteSpace(line[end]) && line.compare(end, 2, "//") != 0) ++end;
  const std::string word = line.substr(begin, end - begin);
  if (word == "true" || word == "1") {
    *value = true;
    return true;
  }
  if (word == "false" || word == "0") {
    *value = false;
    return true;
  }
  return false;
}

bool parseStringLine(const std::string& line, std::string* value) {
  size_t last = line.rfind('"');
  if (last == std::string::npos) return false;
  // The first character is taken to be the opening quote.
  *value = last >= 1 ? line.substr(1, last - 1) : std::string();
  return true;
}

IntegerParse parseIntegerText(const std::string& text, sim_int* value) {
  const char* p = text.c_str();
  while (isWhiteSpace(*p)) ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return IntegerMissing;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (!commentFollows(text, end)) return IntegerGlued;
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return IntegerOutOfRange;
  *value = static_cast<sim_int>(v);
  return IntegerOk;
}

bool readBoundedLine(std::istream& in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr || !in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  bool any = false;
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line->size() >= kMaxInitLineBytes) {
      *tooLong = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

double outputStepCount(double start, double stop, double step) {
  // The rounding of stop - start and of the division leaves the quotient a
  // few ulps off the count the user meant; farther off, it is truncated.
  const double kCountUlps = 4.0;
  const double q = (stop - start) / step;
  const double nearest = std::nearbyint(q);
  if (nearest != 0.0 && std::fabs(q - nearest) <= kCountUlps * DBL_EPSILON * std::fabs(nearest)) return nearest;
  return std::trunc(q);
}

namespace {

// Reads the file's lines in order and knows the number of the last one read.
class LineReader {
 public:
  LineReader(std::istream& in, const std::string& fileName) : in_(in), fileName_(fileName) {}

  // The next line; what names the value expected there (for the message
  // when the file has ended).
  std::string next(const std::string& what) {
    std::string line;
    bool tooLong = false;
    if (!readBoundedLine(in_, &line, &tooLong)) endsEarly(what);
    ++lineNo_;
    if (tooLong)
      fail("the line (" + what + ") is longer than " + std::to_string(kMaxInitLineBytes >> 20) +
           " MiB.");
    return line;
  }

  // The next line that holds more than white space (an integer is read after
  // skipping white space, line ends included).
  std::string nextNonBlank(const std::string& what) {
    for (;;) {
      std::string line = next(what);
      if (line.find_first_not_of(" \t\r\n\v\f") != std::string::npos) return line;
    }
  }

  // The next line as a number line; a line that holds no number is an
  // error naming it.
  double nextNumber(const std::string& what) {
    const std::string line = next(what);
    double value = 0.0;
    if (parseNumberLine(line, &value) != NumberOk) fail("the " + what + " is not a number: " + shown(line));
    return value;
  }

  // The next line as a Boolean line; a value other than true, false, 1
  // and 0 is an error naming the line.
  bool nextBoolean(const std::string& what) {
    const std::string line = next(what);
    bool value = false;
    if (!parseBooleanLine(line, &value))
      fail("the " + what + " is not a Boolean (true, false, 1 or 0): " + shown(line));
    return value;
  }

  // The next non-blank line as an integer line; a line that holds no
  // integer, or one outside the 32-bit range, is an error naming it.
  sim_int nextInteger(const std::string& what) {
    const std::string line = nextNonBlank(what);
    sim_int value = 0;
    switch (parseIntegerText(line, &value)) {
      case IntegerOk: return value;
      case IntegerOutOfRange: fail("the " + what + " is out of the integer range: " + shown(line));
      default: fail("the " + what + " is not an integer: " + shown(line));
    }
  }

  int lineNo() const { return lineNo_; }
  const std::string& fileName() const { return fileName_; }

  [[noreturn]] void fail(const std::string& text) const {
    throw InitFileError("Error, init file " + fileName_ + " line " + std::to_string(lineNo_) +
                        ": " + text);
  }
  // A fault of two lines together (lines is for example "1 and 3").
  [[noreturn]] void failLines(const std::string& lines, const std::string& text) const {
    throw InitFileError("Error, init file " + fileName_ + " lines " + lines + ": " + text);
  }

 private:
  // A line in a message: a long one is shown by its start.
  static std::string shown(const std::string& line) {
    const size_t kShown = 80;
    return line.size() > kShown ? line.substr(0, kShown) + "..." : line;
  }

  [[noreturn]] void endsEarly(const std::string& what) const {
    throw InitFileError("Error, init file " + fileName_ + " ends early: line " +
                        std::to_string(lineNo_ + 1) + " (" + what + ") is missing.");
  }

  std::istream& in_;
  std::string fileName_;
  int lineNo_ = 0;
};

const char* nameOf(const kvc_varInfo* table, sim_int i) {
  return table && table[i].name ? table[i].name : "";
}

std::string describe(const char* kind, const kvc_varInfo* table, sim_int i) {
  return std::string(kind) + " of " + nameOf(table, i);
}

// A copy of the text that lives until the process ends (String values of the
// record are never released).
const char* keepText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw InitFileError("Error, out of memory while reading the init file.");
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void readInitFile(std::istream& in, const std::string& fileName, const char* methodFlag,
                  sim_DATA* data, InitFileSettings* s, InitFileRoad road) {
  CLocaleScope cLocale;
  LineReader r(in, fileName);
  const bool verbose = sim_verbose != 0;

  s->start = r.nextNumber("start time");
  if (verbose) std::printf("read start = %g from init file.\n", s->start);
  s->stop = r.nextNumber("stop time");
  if (verbose) std::printf("read stop = %g from init file.\n", s->stop);
  s->stepSize = r.nextNumber("step size");
  data->stepSize = s->stepSize;
  if (verbose) std::printf("read stepSize = %g from init file.\n", s->stepSize);
  if (!(s->stepSize > 0.0) || !std::isfinite(s->stepSize)) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "the step size " << s->stepSize << " is not a positive finite number.";
    r.fail(text.str());
  }
  // The time grid of a batch run from start to stop. The interactive road
  // runs from 0 one step at a time and uses none of it: any stop time is
  // good there.
  if (road == InitFileRoad::kBatch) {
    // The output-step count; start > stop gives a negative count.
    double steps = outputStepCount(s->start, s->stop, s->stepSize);
    if (!(steps > static_cast<double>(INT32_MIN) - 1.0 && steps < static_cast<double>(INT32_MAX) + 1.0)) {
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << "start " << s->start << ", stop " << s->stop << " and step size " << s->stepSize
           << " give an output-step count outside the integer range.";
      r.fail(text.str());
    }
    s->outputSteps = static_cast<sim_int>(steps);
    // A step too small to change the time where the run starts or ends
    // would leave the solver at one time for ever.
    struct TimeEnd {
      const char* lines;
      const char* name;
      double time;
    };
    for (const TimeEnd& end : {TimeEnd{"1 and 3", "start", s->start}, TimeEnd{"2 and 3", "stop", s->stop}}) {
      if (end.time + s->stepSize == end.time) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << "the step size " << s->stepSize << " does not advance the " << end.name << " time "
             << end.time << " (the sum is the " << end.name << " time itself).";
        r.failLines(end.lines, text.str());
      }
    }
  }

  s->tolerance = r.nextNumber("tolerance");
  if (verbose) std::printf("read tolerance = %g from init file.\n", s->tolerance);

  std::string methodLine = r.next("method");
  if (methodFlag == nullptr) {
    parseStringLine(methodLine, &s->method);
    if (verbose) std::printf("read method = %s from init file.\n", s->method.c_str());
  } else {
    // The file's method line is consumed all the same.
    s->method = methodFlag;
    if (verbose) std::printf("read method  = %s from commandline.\n", methodFlag);
  }
  parseStringLine(r.next("output format"), &s->outputFormat);
  if (verbose) std::printf("read outputFormat = %s from init file.\n", s->outputFormat.c_str());
  parseStringLine(r.next("variable filter"), &s->variableFilter);
  if (verbose) std::printf("read variableFilter = %s from init file.\n", s->variableFilter.c_str());

  const sim_int nx = r.nextInteger("size nx");
  const sim_int ny = r.nextInteger("size ny");
  const sim_int np = r.nextInteger("size np");
  const sim_int npint = r.nextInteger("size npint");
  const sim_int nyint = r.nextInteger("size nyint");
  const sim_int npbool = r.nextInteger("size npbool");
  const sim_int nybool = r.nextInteger("size nybool");
  const sim_int npstr = r.nextInteger("size npstr");
  const sim_int nystr = r.nextInteger("size nystr");
  if (nx != data->nStates || ny != data->nAlgebraic || np != data->nParameters ||
      npint != data->intVariables.nParameters || nyint != data->intVariables.nAlgebraic ||
      npbool != data->boolVariables.nParameters || nybool != data->boolVariables.nAlgebraic ||
      npstr != data->stringVariables.nParameters || nystr != data->stringVariables.nAlgebraic) {
    std::ostringstream m;
    m << "Error, input data file does not match model.\n"
      << "nx in initfile: " << nx << " from model code :" << data->nStates << "\n"
      << "ny in initfile: " << ny << " from model code :" << data->nAlgebraic << "\n"
      << "np in initfile: " << np << " from model code :" << data->nParameters << "\n"
      << "npint in initfile: " << npint << " from model code: " << data->intVariables.nParameters
      << "\n"
      << "nyint in initfile: " << nyint << " from model code: " << data->intVariables.nAlgebraic
      << "\n"
      << "npbool in initfile: " << npbool << " from model code: "
      << data->boolVariables.nParameters << "\n"
      << "nybool in initfile: " << nybool << " from model code: "
      << data->boolVariables.nAlgebraic << "\n"
      << "npstr in initfile: " << npstr << " from model code: "
      << data->stringVariables.nParameters << "\n"
      << "nystr in initfile: " << nystr << " from model code: "
      << data->stringVariables.nAlgebraic;
    throw InitFileError(m.str());
  }

  // Real values: states, derivatives, algebraics, parameters.
  struct RealGroup {
    const char* kind;
    double* values;
    const kvc_varInfo* names;
    sim_int count;
  };
  const RealGroup reals[] = {
      {"start value", data->states, data->statesNames, nx},
      {"value", data->statesDerivatives, data->stateDerivativesNames, nx},
      {"value", data->algebraics, data->algebraicsNames, ny},
      {"value", data->parameters, data->parametersNames, np},
  };
  for (const RealGroup& g : reals) {
    for (sim_int i = 0; i < g.count; ++i) {
      g.values[i] = r.nextNumber(describe(g.kind, g.names, i));
      if (verbose)
        std::printf("read %s = %g from init file.\n", nameOf(g.names, i), g.values[i]);
    }
  }

  // Integer parameters, then Integer algebraics.
  struct IntGroup {
    sim_int* values;
    const kvc_varInfo* names;
    sim_int count;
  };
  const IntGroup ints[] = {
      {data->intVariables.parameters, data->intParametersNames, npint},
      {data->intVariables.algebraics, data->intAlgebraicsNames, nyint},
  };
  for (const IntGroup& g : ints) {
    for (sim_int i = 0; i < g.count; ++i) {
      g.values[i] = r.nextInteger(describe("value", g.names, i));
      if (verbose) std::printf("read %s = %d from init file.\n", nameOf(g.names, i), g.values[i]);
    }
  }

  // Boolean parameters, then Boolean algebraics.
  struct BoolGroup {
    signed char* values;
    const kvc_varInfo* names;
    sim_int count;
  };
  const BoolGroup bools[] = {
      {data->boolVariables.parameters, data->boolParametersNames, npbool},
      {data->boolVariables.algebraics, data->boolAlgebraicsNames, nybool},
  };
  for (const BoolGroup& g : bools) {
    for (sim_int i = 0; i < g.count; ++i) {
      g.values[i] = r.nextBoolean(describe("value", g.names, i)) ? 1 : 0;
      if (verbose)
        std::printf("read %s = %d from init file.\n", nameOf(g.names, i), g.values[i] ? 1 : 0);
    }
  }

  // String parameters, then String algebraics: each gets its own copy (the
  // empty text when its line has no double quote).
  for (sim_int i = 0; i < npstr; ++i) {
    std::string value;
    parseStringLine(r.next(describe("value", data->stringParametersNames, i)), &value);
    data->stringVariables.parameters[i] = keepText(value);
    if (verbose)
      std::printf("read %s = \"%s\" from init file.\n", nameOf(data->stringParametersNames, i),
                  value.c_str());
  }
  for (sim_int i = 0; i < nystr; ++i) {
    std::string value;
    parseStringLine(r.next(describe("value", data->stringAlgebraicsNames, i)), &value);
    data->stringVariables.algebraics[i] = keepText(value);
    if (verbose)
      std::printf("read %s from init file.\n", nameOf(data->stringAlgebraicsNames, i));
  }
  if (verbose) std::printf("Read parameter data from file %s\n", fileName.c_str());
}

}  // namespace kvc

bool read_commented_value(std::istream& in, double* value) {
  std::string line;
  bool tooLong = false;
  if (!kvc::readBoundedLine(in, &line, &tooLong) || tooLong) return false;
  return kvc::parseNumberLine(line, value) == kvc::NumberOk;
}

bool read_commented_value(std::istream& in, std::string* value) {
  std::string line;
  bool tooLong = false;
  if (!kvc::readBoundedLine(in, &line, &tooLong) || tooLong) return false;
  kvc::parseStringLine(line, value);
  return true;
}

void read_input(int argc, char** argv, sim_DATA* data, double* start, double* stop,
                double* stepSize, sim_int* outputSteps, double* tolerance, std::string* method,
                std::string* outputFormat, std::string* variableFilter) {
  char* methodFlag = getFlagValue("m", argc, argv);
  char* fileFlag = getFlagValue("f", argc, argv);
  std::string fileName =
      fileFlag ? std::string(fileFlag)
               : std::string(data->modelFilePrefix ? data->modelFilePrefix : "") + "_init.txt";
  std::free(fileFlag);

  // A directory opens as a stream too, but holds no lines: it is a file
  // that cannot be read, not one that ends early.
  struct stat info;
  const bool directory = stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::ifstream in;
  if (!directory) in.open(fileName, std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "Error, can not read file %s as indata to simulation.\n", fileName.c_str());
    std::free(methodFlag);
    std::fflush(nullptr);
    std::exit(-1);
  }
  kvc::InitFileSettings s;
  s.start = *start;
  s.stop = *stop;
  s.stepSize = *stepSize;
  s.outputSteps = *outputSteps;
  s.tolerance = *tolerance;
  s.method = *method;
  s.outputFormat = *outputFormat;
  s.variableFilter = *variableFilter;
  try {
    kvc::readInitFile(in, fileName, methodFlag, data, &s,
                      interactiveSimuation ? kvc::InitFileRoad::kInteractive : kvc::InitFileRoad::kBatch);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    std::free(methodFlag);
    std::fflush(nullptr);
    std::exit(-1);
  }
  std::free(methodFlag);
  *start = s.start;
  *stop = s.stop;
  *stepSize = s.stepSize;
  *outputSteps = s.outputSteps;
  *tolerance = s.tolerance;
  *method = s.method;
  *outputFormat = s.outputFormat;
  *variableFilter = s.variableFilter;
}
