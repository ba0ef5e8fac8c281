// Start-up and whole-run time of the reference program against a C++ hello
// world built in the same build: both are started alternately (posix_spawn,
// output to /dev/null) many times, and the medians and the fastest of the
// wall times are compared (on a shared machine the fastest run is the one
// least disturbed by other work). The program runs its default experiment (the default init file
// copied into a fresh working directory: 64 Euler steps, a CSV file) and,
// separately, only prints its help (-?).
//
//   startup_bench <hello> <program> <init file> [runs]
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Wall time of one run of argv in workdir, output discarded; -1 on failure.
double timedRun(const std::vector<std::string>& args, const std::string& workdir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The working directory is set by the parent around the spawn (portable
  // to C libraries without addchdir).
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr || chdir(workdir.c_str()) != 0) return -1;
  double t0 = now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  if (chdir(old) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double t1 = now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <hello> <program> <init file> [runs]\n", argv[0]);
    return 2;
  }
  // The runs start in a working directory of their own: absolute paths.
  std::string paths[3];
  for (int i = 0; i < 3; ++i) {
    char* p = realpath(argv[1 + i], nullptr);
    if (p == nullptr) {
      std::fprintf(stderr, "startup_bench: %s: %s\n", argv[1 + i], std::strerror(errno));
      return 1;
    }
    paths[i] = p;
    std::free(p);
  }
  const std::string hello = paths[0], program = paths[1], init = paths[2];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 200;
  char dirTemplate[] = "/tmp/kvc_startup_bench_XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  std::string initName = init.substr(init.rfind('/') + 1);
  {
    std::ifstream in(init, std::ios::binary);
    std::ofstream out(dir + "/" + initName, std::ios::binary);
    out << in.rdbuf();
  }
  std::vector<double> tHello, tRun, tHelp;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    double a = timedRun({hello}, dir);
    double b = timedRun({program}, dir);
    double c = timedRun({program, "-?"}, dir);
    ok = a > 0 && b > 0 && c > 0;
    tHello.push_back(a);
    tRun.push_back(b);
    tHelp.push_back(c);
  }
  // Remove what the runs wrote.
  std::string cleanup[] = {initName, "VariableFilter_res.csv", "VariableFilter_res.plt",
                           "VariableFilter_res.mat"};
  for (const std::string& f : cleanup) unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
  if (!ok) {
    std::fprintf(stderr, "startup_bench: a run failed\n");
    return 1;
  }
  const double h = median(tHello), r = median(tRun), p = median(tHelp);
  const double hf = fastest(tHello), rf = fastest(tRun), pf = fastest(tHelp);
  std::printf("%d runs each, wall time from spawn to exit: median (ratio) | fastest (ratio)\n", runs);
  std::printf("hello world (C++ standard library)  %8.3f ms        | %8.3f ms\n", h * 1e3, hf * 1e3);
  std::printf("program -?                          %8.3f ms (%.2f) | %8.3f ms (%.2f)\n", p * 1e3, p / h,
              pf * 1e3, pf / hf);
  std::printf("program default run                 %8.3f ms (%.2f) | %8.3f ms (%.2f)\n", r * 1e3, r / h,
              rf * 1e3, rf / hf);
  return 0;
}
