// Processor time (user and system, as wait4 reports it for the child) of
// whole program runs, compiling the filter included, with the costliest
// variable filters a program accepts, found for sim-shaft and
// sim-variable-filter (the program with the most names), and with the
// costliest ones it refuses: for the work of matching the names (the
// matching budget, which is spent before the refusal), for their size and
// for their byte sets. Before anything is timed, one run of each case says
// whether the program accepts the filter, from its standard error ("Failed
// to compile regular expression: ... with error: <reason>"): a case that is
// not accepted or refused as its name says makes the exit status 1. Each
// round runs every case once, one after the other; the medians over the
// rounds are shown with their ratio to the run of the same program with the
// filter ".*", measured in the same rounds. A filter whose median reaches a
// second of processor time makes the exit status 1 too.
//
//   filter_bench <bin dir> [rounds]
//
// <bin dir> holds the programs and their default init files, as a build's
// bin folder does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_spawn.h"

namespace {

struct Program {
  const char* name;
  const char* init;  // its default init file
};
const Program kShaft = {"sim-shaft", "TestModels.RotationalModels.SpringInertia.Shaft_init.txt"};
const Program kVariableFilter = {"sim-variable-filter", "VariableFilter_init.txt"};

// What a program answers to a filter.
const char* const kAccepted = nullptr;
const char* const kMatchingBudget = "the filter needs more than 8 MiB to match these names";
const char* const kTooLarge = "the filter is too large";
const char* const kByteSets = "the filter's byte sets are too costly to compile";

struct Case {
  Program program;
  std::string name;    // what the filter is and what the program answers
  std::string filter;
  const char* refusal;  // kAccepted, or the start of the refusal's reason
};

std::string times(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}

// The bytes 1 to 255 but the line end, each a literal of the filter (the
// operators escaped): 254 positions that set a byte-class boundary at every
// byte.
std::string everyByteLiteral() {
  std::string s;
  for (int b = 1; b < 256; ++b) {
    if (b == '\n') continue;
    if (std::strchr("\\.+*?()|[]{}^$", b) != nullptr) s += '\\';
    s += static_cast<char>(b);
  }
  return s;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Processor seconds of one run of `program -f init -r result`, its output
// discarded; -1 when it cannot start or does not end with status 0.
double processorSeconds(const std::string& program, const std::string& init,
                        const std::string& result) {
  pid_t pid;
  if (kvc_bench::spawnQuietly({program, "-f", init, "-r", result}, &pid) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run of `program -f init -r result` with its standard error in the
// file errors: whether it ended with status 0, and what it wrote there.
bool runForErrors(const std::string& program, const std::string& init, const std::string& result,
                  const std::string& errors, std::string* text) {
  pid_t pid;
  if (kvc_bench::spawnQuietly({program, "-f", init, "-r", result}, &pid, errors) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  std::ifstream in(errors, std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Empty when the program answers the filter as the case says; else what it
// answered.
std::string answerDiffers(const Case& c, const std::string& errors) {
  const std::string refused = "Failed to compile regular expression: ";
  const size_t at = errors.find(refused);
  if (c.refusal == kAccepted) return at == std::string::npos ? "" : "refused it";
  if (at == std::string::npos) return "accepted it";
  if (errors.find(std::string("with error: ") + c.refusal, at) == std::string::npos)
    return "refused it for another reason";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bin dir> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string bin = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  std::string high;
  for (int b = 0x80; b < 0x80 + 28; ++b) high += static_cast<char>(b);
  const std::string literals = "02468ACEGIKMOQSUWYacegikmoqsuwy";
  // The costliest accepted filters found; one step further each is refused
  // ("\w" 16385 times is too large, "[^x]" 4200 times has too costly byte
  // sets). The filters refused for the matching budget are those once taken
  // for the costliest accepted: each program pays for its budget first.
  const std::vector<Case> cases = {
      {kShaft, ".* (accepted)", ".*", kAccepted},
      {kShaft, "254 literal bytes, [^x] 4100 times (accepted)", everyByteLiteral() + times("[^x]", 4100),
       kAccepted},
      {kShaft, "91 bytes or \\W, 10000 alternatives (accepted)",
       "(" + word + high + "|" + times("\\W|", 9999) + "\\W)", kAccepted},
      {kShaft, "(.{0,1000}) 60 times (refused: matching budget)", times("(.{0,1000})", 60), kMatchingBudget},
      {kShaft, "([[:punct:]]{0,1000}) 16 times (refused: matching budget)", times("([[:punct:]]{0,1000})", 16),
       kMatchingBudget},
      {kShaft, "(\\W{0,1000}) 13 times (refused: matching budget)", times("(\\W{0,1000})", 13), kMatchingBudget},
      {kShaft, "\\W 13107 times and r (refused: matching budget)", times("\\W", 13107) + "r", kMatchingBudget},
      {kShaft, "31 literals, \\W 3000 times, 12 punct nests (refused: matching budget)",
       literals + times("\\W", 3000) + times("([[:punct:]]{0,1000})", 12), kMatchingBudget},
      {kShaft, "\\w 16384 times (refused: matching budget)", times("\\w", 16384), kMatchingBudget},
      {kShaft, "31 literals, \\W 32000 times, 33 punct nests (refused: too large)",
       literals + times("\\W", 32000) + times("([[:punct:]]{0,1000})", 33), kTooLarge},
      {kShaft, "91 bytes or \\W, 21770 alternatives (refused: too large)",
       "(" + word + high + "|" + times("\\W|", 21769) + "\\W)", kTooLarge},
      {kShaft, "254 literal bytes, [^x] 4200 times (refused: byte sets)", everyByteLiteral() + times("[^x]", 4200),
       kByteSets},
      {kVariableFilter, ".* (accepted)", ".*", kAccepted},
      {kVariableFilter, "\\w 16384 times (accepted)", times("\\w", 16384), kAccepted},
      {kVariableFilter, "254 literal bytes, [^x] 4100 times (accepted)",
       everyByteLiteral() + times("[^x]", 4100), kAccepted},
      {kVariableFilter, "91 bytes or \\W, 10000 alternatives (accepted)",
       "(" + word + high + "|" + times("\\W|", 9999) + "\\W)", kAccepted},
      {kVariableFilter, "(.{0,1000}) 60 times (refused: matching budget)", times("(.{0,1000})", 60),
       kMatchingBudget},
      {kVariableFilter, "\\w 16385 times (refused: too large)", times("\\w", 16385), kTooLarge},
  };
  const size_t n = cases.size();
  char folder[] = "/tmp/kvc-filter-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("filter_bench: mkdtemp");
    return 1;
  }
  const std::string dir = folder;
  const std::string result = dir + "/result.csv";
  const std::string errors = dir + "/errors.txt";
  std::vector<std::string> inits;
  bool failed = false;
  for (size_t i = 0; i < n && !failed; ++i) {
    const Case& c = cases[i];
    std::ifstream in(bin + "/" + c.program.init, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (lines.size() < 7) {
      std::fprintf(stderr, "filter_bench: no init file %s/%s\n", bin.c_str(), c.program.init);
      failed = true;
      break;
    }
    std::ostringstream text;
    for (size_t k = 0; k < lines.size(); ++k)
      text << (k == 6 ? "\"" + c.filter + "\" // variable filter" : lines[k]) << "\n";
    inits.push_back(dir + "/filter" + std::to_string(i) + "_init.txt");
    std::ofstream(inits.back(), std::ios::binary) << text.str();
    std::string said;
    if (!runForErrors(bin + "/" + c.program.name, inits.back(), result, errors, &said)) {
      std::fprintf(stderr, "filter_bench: the run of %s with %s failed:\n%s", c.program.name, c.name.c_str(),
                   said.c_str());
      failed = true;
    } else if (std::string differs = answerDiffers(c, said); !differs.empty()) {
      std::fprintf(stderr, "filter_bench: %s %s: %s\n%s", c.program.name, differs.c_str(), c.name.c_str(),
                   said.c_str());
      failed = true;
    }
  }
  std::vector<std::vector<double>> seconds(n);
  for (int r = 0; r < rounds && !failed; ++r) {
    for (size_t i = 0; i < n; ++i) {
      const double s = processorSeconds(bin + "/" + cases[i].program.name, inits[i], result);
      if (s < 0) {
        std::fprintf(stderr, "filter_bench: the run of %s with %s failed\n", cases[i].program.name,
                     cases[i].name.c_str());
        failed = true;
        break;
      }
      seconds[i].push_back(s);
    }
  }
  for (const std::string& f : inits) unlink(f.c_str());
  unlink(result.c_str());
  unlink(errors.c_str());
  rmdir(dir.c_str());
  if (failed) return 1;
  std::vector<double> medians;
  std::map<std::string, double> baseline;  // the median with ".*" of each program
  for (size_t i = 0; i < n; ++i) {
    std::sort(seconds[i].begin(), seconds[i].end());
    medians.push_back(seconds[i][seconds[i].size() / 2]);
    if (cases[i].filter == ".*") baseline[cases[i].program.name] = medians.back();
  }
  std::printf("| program | filter | processor time (median of %d) | against .* | slowest |\n", rounds);
  std::printf("|---|---|---|---|---|\n");
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    const double base = baseline[cases[i].program.name];
    std::printf("| %s | %s | %.3f s | %.1f | %.3f s |\n", cases[i].program.name, cases[i].name.c_str(),
                medians[i], base > 0 ? medians[i] / base : 0.0, seconds[i].back());
    if (medians[i] >= 1.0) status = 1;
  }
  return status;
}
