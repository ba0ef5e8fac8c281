// The init file reader: experiment settings, model sizes and start values.
// read_input (declared in simulation_runtime.h) reads the file named by the
// flag -f (else the model's file prefix + "_init.txt") and ends the process
// with status -1 on a bad file. The pieces below are the reader's line kinds
// and the reader itself working on any stream; the latter reports a bad
// file by throwing kvc::InitFileError.
#ifndef KVC_INIT_FILE_H
#define KVC_INIT_FILE_H

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>

#include "sim_data.h"

namespace kvc {

// A bad init file: the message names the file and, where it applies, the line.
class InitFileError : public std::runtime_error {
 public:
  explicit InitFileError(const std::string& message) : std::runtime_error(message) {}
};

// Number line: 1.0 when it contains "true", else 0.0 when it contains
// "false", else the number at its start (leading white space skipped). What
// follows the number is a comment and is ignored when it is empty or starts
// with white space or "//"; anything else glued to the number ("0,8",
// "1.5abc", "1e") makes the line no number. *value is set only for NumberOk.
enum NumberParse { NumberOk, NumberMissing, NumberGlued };
NumberParse parseNumberLine(const std::string& line, double* value);

// Boolean line: its value is its first word (after white space, up to white
// space, "//" or the line end): true or 1 is true, false or 0 is false.
// False, *value unchanged, for any other word (an empty line included).
bool parseBooleanLine(const std::string& line, bool* value);

// String line: when it contains a double quote, *value becomes the text from
// its second character up to its last double quote (empty when the only
// quote is the first character) and the result is true; else *value is left
// as it was and the result is false.
bool parseStringLine(const std::string& line, std::string* value);

// Integer line: a decimal integer at the start of text (leading white space
// skipped, an optional sign, decimal digits) in the 32-bit range. What
// follows it is a comment and is ignored when it is empty or starts with
// white space or "//"; anything else glued to the digits ("3.7", "1e3",
// "12abc") makes the line no integer. *value is set only for IntegerOk.
enum IntegerParse { IntegerOk, IntegerMissing, IntegerGlued, IntegerOutOfRange };
IntegerParse parseIntegerText(const std::string& text, sim_int* value);

// Longest line an init file may hold (16 MiB, line end not counted).
const size_t kMaxInitLineBytes = size_t(16) << 20;

// Reads one line (without its line end) into *line, as std::getline does,
// but stops after kMaxInitLineBytes bytes and then sets *tooLong (the rest
// of that line is not read). False when in holds no more line.
bool readBoundedLine(std::istream& in, std::string* line, bool* tooLong);

// The number of output steps from start to stop with the given step size:
// (stop - start) / step truncated toward zero, except that a quotient within
// a few units in the last place of an integer is that integer (0.6 / 0.1 is
// 5.999... in doubles, and a user who asks for steps of 0.1 gets six).
// Negative when start > stop; not finite when the operands are not.
double outputStepCount(double start, double stop, double step);

// The settings that read_input fills. The initial values are the program's
// default experiment (a string line without a double quote keeps its value).
struct InitFileSettings {
  double start = 0.0;
  double stop = 5.0;
  double stepSize = 0.05;
  sim_int outputSteps = 500;
  double tolerance = 1e-4;
  std::string method;
  std::string outputFormat;
  std::string variableFilter;
};

// Who reads the init file: a batch run, which runs from the start to the
// stop time in output steps, or the interactive road, which runs from time
// 0 one step at a time for as long as its peer wants and uses neither the
// start nor the stop time nor the count of output steps.
enum class InitFileRoad { kBatch, kInteractive };

// Reads a whole init file from in into settings and the value arrays of
// data. fileName is used in messages only. methodFlag is the value of the
// flag -m, or null. Verbose lines go to standard output when sim_verbose is
// set. Throws InitFileError for a file that ends early, a number line that
// holds no number or text glued to its number, a Boolean line that holds
// none of true, false, 1 and 0, an integer line (size or value) that holds no integer or
// one outside the 32-bit range, a step size that is not a positive finite
// number, or sizes that differ from the model's (whose message is the ten
// mismatch lines); for a batch run also for a step size that does not
// advance the time at the start or at the stop time, or an output-step
// count outside the integer range. The interactive road keeps the
// outputSteps it passed in.
void readInitFile(std::istream& in, const std::string& fileName, const char* methodFlag,
                  sim_DATA* data, InitFileSettings* settings, InitFileRoad road = InitFileRoad::kBatch);

}  // namespace kvc

// One number line and one string line of an init file (the string is left
// as it was when the line has no double quote). False at the end of in, and
// for a number line that holds no number or text glued to its number.
bool read_commented_value(std::istream& in, double* value);
bool read_commented_value(std::istream& in, std::string* value);

#endif
