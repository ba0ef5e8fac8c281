// The lines of the interactive simulation: whole lines, flushed at once, so
// that the lines of several threads never mix.
#include <cstdio>
#include <mutex>
#include <string>

#include "interactive.h"

namespace kvc {
namespace interactive {

namespace {
std::mutex outputMutex;
}  // namespace

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputMutex);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace interactive
}  // namespace kvc
