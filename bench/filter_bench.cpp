// Processor time (user and system, as wait4 reports it for the child) of
// whole sim-shaft runs, compiling the filter included, with the costliest
// variable filters: the largest nests of optional repetitions, the widest
// byte sets repeated up to the position bound, and two families that are
// refused for their size (each cost a run 1 to 2.5 s before a set of bytes
// weighed its runs). Each round runs every filter once, one after the other;
// the medians over the rounds are shown with their ratio to the run with
// the filter ".*", measured in the same rounds. A filter whose median
// reaches a second of processor time makes the exit status 1.
//
//   filter_bench <bin dir> [rounds]
//
// <bin dir> holds sim-shaft and its default init file, as a build's bin
// folder does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_spawn.h"

namespace {

const char* const kProgram = "sim-shaft";
const char* const kInit = "TestModels.RotationalModels.SpringInertia.Shaft_init.txt";

std::string times(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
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
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bin dir> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string bin = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream in(bin + "/" + kInit, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (lines.size() < 7) {
    std::fprintf(stderr, "filter_bench: no init file %s/%s\n", bin.c_str(), kInit);
    return 1;
  }
  const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  std::string high;
  for (int b = 0x80; b < 0x80 + 28; ++b) high += static_cast<char>(b);
  const std::string literals = "02468ACEGIKMOQSUWYacegikmoqsuwy";
  const std::pair<std::string, std::string> filters[] = {
      {".*", ".*"},
      {"(.{0,1000}) 60 times", times("(.{0,1000})", 60)},
      {"([[:punct:]]{0,1000}) 16 times", times("([[:punct:]]{0,1000})", 16)},
      {"(\\W{0,1000}) 13 times", times("(\\W{0,1000})", 13)},
      {"\\W 13107 times and r", times("\\W", 13107) + "r"},
      {"31 literals, \\W 3000 times, 12 punct nests",
       literals + times("\\W", 3000) + times("([[:punct:]]{0,1000})", 12)},
      {"91 bytes or \\W, 10000 alternatives",
       "(" + word + high + "|" + times("\\W|", 9999) + "\\W)"},
      {"31 literals, \\W 32000 times, 33 punct nests (refused)",
       literals + times("\\W", 32000) + times("([[:punct:]]{0,1000})", 33)},
      {"91 bytes or \\W, 21770 alternatives (refused)",
       "(" + word + high + "|" + times("\\W|", 21769) + "\\W)"},
  };
  const size_t n = sizeof filters / sizeof filters[0];
  char folder[] = "/tmp/kvc-filter-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("filter_bench: mkdtemp");
    return 1;
  }
  const std::string dir = folder;
  std::vector<std::string> inits;
  for (size_t i = 0; i < n; ++i) {
    std::ostringstream text;
    for (size_t k = 0; k < lines.size(); ++k)
      text << (k == 6 ? "\"" + filters[i].second + "\" // variable filter" : lines[k]) << "\n";
    inits.push_back(dir + "/filter" + std::to_string(i) + "_init.txt");
    std::ofstream(inits.back(), std::ios::binary) << text.str();
  }
  const std::string result = dir + "/result.csv";
  std::vector<std::vector<double>> seconds(n);
  bool failed = false;
  for (int r = 0; r < rounds && !failed; ++r) {
    for (size_t i = 0; i < n; ++i) {
      const double s = processorSeconds(bin + "/" + kProgram, inits[i], result);
      if (s < 0) {
        std::fprintf(stderr, "filter_bench: the run with %s failed\n", filters[i].first.c_str());
        failed = true;
        break;
      }
      seconds[i].push_back(s);
    }
  }
  for (const std::string& f : inits) unlink(f.c_str());
  unlink(result.c_str());
  rmdir(dir.c_str());
  if (failed) return 1;
  std::vector<double> medians;
  for (std::vector<double>& v : seconds) {
    std::sort(v.begin(), v.end());
    medians.push_back(v[v.size() / 2]);
  }
  std::printf("| filter of %s | processor time (median of %d) | against .* | slowest |\n", kProgram,
              rounds);
  std::printf("|---|---|---|---|\n");
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    std::printf("| %s | %.3f s | %.1f | %.3f s |\n", filters[i].first.c_str(), medians[i],
                medians[0] > 0 ? medians[i] / medians[0] : 0.0, seconds[i].back());
    if (medians[i] >= 1.0) status = 1;
  }
  return status;
}
