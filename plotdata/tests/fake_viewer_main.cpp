// The fake plot viewer as a program, started by the runtime in tests in
// place of DERediRaduvi. It prints one line on standard output and one on
// standard error (for the log file), notes its working directory, argument
// count and the signals it was started with ignored, opens its port after a delay, takes one connection, and
// writes the bytes it received to a file. It ends by itself.
//
// Environment: FAKE_VIEWER_OUT (result file; "<file>.info" gets the
// notes), FAKE_VIEWER_DELAY_MS (default 0), FAKE_VIEWER_PORT (default 7778).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fake_viewer.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("FAKE_VIEWER_OUT");
  if (out == nullptr) return 2;
  const char* delay = std::getenv("FAKE_VIEWER_DELAY_MS");
  const char* portText = std::getenv("FAKE_VIEWER_PORT");
  std::printf("fake viewer: standard output\n");
  std::fflush(stdout);
  std::fprintf(stderr, "fake viewer: standard error\n");
  std::fflush(stderr);
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  // The signals it was started with ignored (SigIgn of /proc/self/status).
  std::string ignored;
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  }
  ignored.erase(0, ignored.find_first_not_of(" \t"));
  {
    std::ofstream info(std::string(out) + ".info");
    info << "cwd " << cwd << "\nargc " << argc << "\nignored " << ignored << "\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay ? std::atoi(delay) : 0));
  kvc::test::FakeViewer viewer(portText ? std::atoi(portText) : 7778);
  if (!viewer.listening()) return 3;
  viewer.waitForClosed(1, 60000);
  std::string tmp = std::string(out) + ".part";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << viewer.bytes(0);
  }
  std::rename(tmp.c_str(), out);
  return 0;
}
