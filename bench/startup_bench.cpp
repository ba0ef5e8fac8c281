// Start-up and whole-run time of the nine programs against a C++ hello world
// built in the same build. Every round starts, one after the other, the
// hello world, each program's default run (its default init file copied
// into a fresh working directory), the reference program's help (-?), and
// the reference program with filters: one listing 3,000 names (r[1] to
// r[3000], 26 kB), filters that take the C library's compiler seconds to
// hours, two that are refused, and ".*". The medians over the rounds are compared
// (on a shared machine a change of load then falls on all of them alike),
// and so are the fastest runs. The ratios are against the plain hello world
// (the C++ library shared, as g++ links by default); when the same hello
// world linked as the programs are lies beside it (<hello>_linked_as_programs),
// it gets a row of its own.
//
//   startup_bench <hello> <bin dir> [rounds]
//
// <bin dir> holds the programs (sim-*) and their default init files
// (*_init.txt), as a build's bin folder does.
#include <dirent.h>
#include <fcntl.h>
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

#include "quiet_spawn.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Wall time of one run of argv in workdir, output discarded; -1 on failure.
double timedRun(const std::vector<std::string>& args, const std::string& workdir) {
  // The working directory is set by the parent around the spawn (portable
  // to C libraries without addchdir).
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr || chdir(workdir.c_str()) != 0) return -1;
  double t0 = now();
  pid_t pid;
  int rc = kvc_bench::spawnQuietly(args, &pid);
  if (chdir(old) != 0) return -1;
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The entries of dir whose names start with prefix and end with suffix,
// sorted.
std::vector<std::string> entries(const std::string& dir, const std::string& prefix,
                                 const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The init file text with its line `index` (0-based) replaced.
std::string withLine(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::istringstream in(text);
  std::string l;
  for (int i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

// Empties a working directory of what the runs wrote (everything but the
// init files).
void removeResults(const std::string& dir) {
  for (const std::string& n : entries(dir, "", "")) {
    if (n == "." || n == ".." || n.find("_init.txt") != std::string::npos) continue;
    unlink((dir + "/" + n).c_str());
  }
}

void removeDir(const std::string& dir) {
  for (const std::string& n : entries(dir, "", ""))
    if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
  rmdir(dir.c_str());
}

struct Row {
  std::string what;
  std::vector<std::string> args;
  std::string dir;
  std::vector<double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <hello> <bin dir> [rounds]\n", argv[0]);
    return 2;
  }
  // The runs start in working directories of their own: absolute paths.
  std::string paths[2];
  for (int i = 0; i < 2; ++i) {
    char* p = realpath(argv[1 + i], nullptr);
    if (p == nullptr) {
      std::fprintf(stderr, "startup_bench: %s: %s\n", argv[1 + i], std::strerror(errno));
      return 1;
    }
    paths[i] = p;
    std::free(p);
  }
  const std::string hello = paths[0], bin = paths[1];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
  const std::vector<std::string> programs = entries(bin, "sim-", "");
  const std::vector<std::string> inits = entries(bin, "", "_init.txt");
  const std::string reference = bin + "/sim-variable-filter";
  if (programs.empty() || inits.empty() || access(reference.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "startup_bench: no programs, init files or sim-variable-filter in %s\n",
                 bin.c_str());
    return 1;
  }

  // One directory with every default init file, and one for each filter
  // run of the reference program.
  std::string names3000;
  for (int i = 1; i <= 3000; ++i)
    names3000 += (i > 1 ? "|" : "") + std::string("r\\[") + std::to_string(i) + "\\]";
  std::string names100k;
  for (int i = 1; names100k.size() < 100000; ++i)
    names100k += (i > 1 ? "|" : "") + std::string("inertia1\\.flange_a\\.phi") + std::to_string(i);
  std::string emptyLoops;
  for (int i = 0; i < 20; ++i) emptyLoops += "((a*)*)*b";
  const std::pair<std::string, std::string> filters[] = {
      {"filter of 3000 names", names3000},
      {"filter (.*){1,255}", "(.*){1,255}"},
      {"filter ((a*)*)*b, 20 times", emptyLoops},
      {"filter a{1000}{1000} (refused)", "a{1000}{1000}"},
      {"filter of 100 kB of names (refused)", names100k},
      {"filter .*", ".*"},
  };
  const size_t nDirs = 1 + sizeof filters / sizeof filters[0];
  std::vector<std::string> dirs;
  for (size_t i = 0; i < nDirs; ++i) {
    char dirTemplate[] = "/tmp/kvc_startup_bench_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dirs.push_back(dirTemplate);
  }
  for (const std::string& f : inits) writeFile(dirs[0] + "/" + f, readFile(bin + "/" + f));
  const std::string referenceInit = readFile(bin + "/VariableFilter_init.txt");

  std::vector<Row> rows;
  rows.push_back({"hello world (C++ standard library)", {hello}, dirs[0], {}});
  // The same hello world linked as the programs are, when it was built.
  const std::string helloLinked = hello + "_linked_as_programs";
  if (access(helloLinked.c_str(), X_OK) == 0)
    rows.push_back({"hello world, C++ runtime linked as the programs", {helloLinked}, dirs[0], {}});
  for (const std::string& p : programs) rows.push_back({p + " default run", {bin + "/" + p}, dirs[0], {}});
  rows.push_back({"sim-variable-filter -?", {reference, "-?"}, dirs[0], {}});
  for (size_t i = 0; i + 1 < nDirs; ++i) {
    writeFile(dirs[i + 1] + "/VariableFilter_init.txt",
              withLine(referenceInit, 6, "\"" + filters[i].second + "\" // variable filter"));
    rows.push_back({"sim-variable-filter, " + filters[i].first, {reference}, dirs[i + 1], {}});
  }

  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    for (Row& row : rows) {
      const double t = timedRun(row.args, row.dir);
      if (t < 0) {
        std::fprintf(stderr, "startup_bench: %s failed\n", row.what.c_str());
        ok = false;
        break;
      }
      row.times.push_back(t);
      removeResults(row.dir);
    }
  }
  for (const std::string& d : dirs) removeDir(d);
  if (!ok) return 1;

  const double h = median(rows[0].times), hf = fastest(rows[0].times);
  std::printf("%d rounds, wall time from spawn to exit: median (ratio to hello world) | fastest (ratio)\n",
              rounds);
  for (const Row& row : rows) {
    const double m = median(row.times), f = fastest(row.times);
    std::printf("%-52s %8.3f ms (%.2f) | %8.3f ms (%.2f)\n", row.what.c_str(), m * 1e3, m / h,
                f * 1e3, f / hf);
  }
  const double all = median(rows.back().times);
  std::printf("filter runs against the run with the filter .* (median):\n");
  for (size_t i = rows.size() - (nDirs - 1); i + 1 < rows.size(); ++i) {
    const double m = median(rows[i].times);
    std::printf("  %-40s %.2f times, %+.3f ms\n", rows[i].what.c_str() + 21, m / all, (m - all) * 1e3);
  }
  return 0;
}
