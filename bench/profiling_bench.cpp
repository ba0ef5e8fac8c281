// Processor time of a profiled run stopped by Ctrl-C (SIGINT to its process
// group) with VIDIDOZORIDO set, so that the report would be drawn (gnuplot,
// xsltproc), against the same run without VIDIDOZORIDO. Two cases, each
// signalled at a point the run reaches by an event, not after a delay:
//
//   during the run      step 2e-6 (five million steps): Ctrl-C once the
//                       data file (under its working name or its own)
//                       holds 16 MiB of records, some 380,000 steps; the
//                       same point in both runs;
//   during the drawing  step 2e-4 (50,000 steps): Ctrl-C once the first
//                       image file (working name or own) exists: gnuplot
//                       is about to start or runs; against the whole run
//                       without VIDIDOZORIDO.
//
// The processor time counted is the program's and its children's (gnuplot,
// xsltproc), as the program's end reports it. Medians over
// the rounds; the goal is at most 1 s more with VIDIDOZORIDO than without.
//
//   profiling_bench <timed program> <VIDIDOZORIDO> <init file> [rounds]
//
// <timed program> is a program built for time measurement (the build's
// bench/bench-shaft-timed), <init file> its model's default init file, and
// <VIDIDOZORIDO> a folder with share/kvc/scripts/default_profiling.xsl (a
// build folder). gnuplot and xsltproc are taken from the search path.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using kvc::test::readFile;
using kvc::test::writeFile;

// The init file's text with line k (0-based) replaced.
std::string withLines(const std::string& text, const std::vector<std::pair<int, std::string>>& edits) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const auto& e : edits)
    if (e.first < static_cast<int>(lines.size())) lines[e.first] = e.second;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Whether a name in dir satisfies the test.
bool anyEntry(const std::string& dir, const std::function<bool(const std::string&, const struct stat&)>& test) {
  bool found = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (!found) {
      const dirent* e = readdir(d);
      if (e == nullptr) break;
      struct stat st;
      const std::string name = e->d_name;
      if (stat((dir + "/" + name).c_str(), &st) == 0) found = test(name, st);
    }
    closedir(d);
  }
  return found;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Run {
  bool ok = false;
  double cpu = 0;          // the program and its children, in seconds
  double afterSignal = 0;  // of which after the signal (the program's own time before it subtracted)
  int signal = 0;          // the signal that ended the program
};

// Runs program in dir (its own session and process group, as a shell
// gives a job; its output in files there) and, when ready is given, sends
// SIGINT to the group once ready(dir) holds. The processor time of an ended
// program counts its children that it waited for.
Run runOnce(const std::string& program, const std::string& dir, const char* home,
            const std::function<bool(const std::string&)>& ready) {
  Run run;
  kvc::test::RunOptions o;
  o.workdir = dir;
  o.env["TMPDIR"] = dir;
  if (home != nullptr)
    o.env["VIDIDOZORIDO"] = home;
  else
    o.unsetEnv = {"VIDIDOZORIDO"};
  kvc::test::BackgroundProgram p("/usr/bin/setsid", {program}, o);
  double atSignal = -1;
  if (ready) {
    // A run that ends before the point is not counted.
    kvc::test::waitUntil(3600, [&] { return p.wait(0) || ready(dir); });
    if (p.finished()) return run;
    atSignal = p.cpuSeconds();
    kill(-p.pid(), SIGINT);
  }
  if (!p.wait(3600)) return run;
  const kvc::test::RunResult r = p.result();
  run.cpu = r.cpuSeconds;
  run.afterSignal = atSignal < 0 ? 0 : run.cpu - atSignal;
  run.signal = r.signal;
  run.ok = ready ? r.signal == SIGINT : r.exited && r.status == 0;
  return run;
}

// Removes the folder and the files in it (it holds no folders).
void removeFolder(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <timed program> <VIDIDOZORIDO> <init file> [rounds]\n", argv[0]);
    return 2;
  }
  // The program is started in another folder.
  char* absolute = realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::fprintf(stderr, "no program %s\n", argv[1]);
    return 2;
  }
  const std::string program = absolute;
  free(absolute);
  const std::string home = argv[2];
  const std::string initPath = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::string init = readFile(initPath);
  const std::string initName = initPath.substr(initPath.rfind('/') + 1);
  const std::string prefix = initName.substr(0, initName.size() - std::strlen("_init.txt"));
  if (init.empty() || !endsWith(initName, "_init.txt")) {
    std::fprintf(stderr, "no init file %s\n", initPath.c_str());
    return 2;
  }
  const char* base = getenv("TMPDIR");
  std::string folderTemplate = std::string(base && *base ? base : "/tmp") + "/kvc-profiling-bench-XXXXXX";
  std::vector<char> buf(folderTemplate.begin(), folderTemplate.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a folder like %s\n", folderTemplate.c_str());
    return 1;
  }
  const std::string dir = buf.data();

  struct Case {
    const char* label;
    std::string step;
    bool signalBoth;  // the comparator is signalled at the same point too
    std::function<bool(const std::string&)> ready;
  };
  // The events are seen the same way whether the files are written under
  // working names or (by an earlier version) under their own: each run has
  // a fresh folder.
  const std::string data = prefix + "_prof.data";
  const std::string image = prefix + "_prof.";
  const std::vector<Case> cases = {
      {"during the run", "0.000002", true,
       [&](const std::string& folder) {
         return anyEntry(folder, [&](const std::string& n, const struct stat& st) {
           return n.compare(0, data.size(), data) == 0 && st.st_size >= (16 << 20);
         });
       }},
      {"during the drawing", "0.0002", false,
       [&](const std::string& folder) {
         return anyEntry(folder, [&](const std::string& n, const struct stat&) {
           return n.compare(0, image.size(), image) == 0 &&
                  (n.find(".svg") != std::string::npos || n.find(".png") != std::string::npos);
         });
       }},
  };

  std::printf("| Ctrl-C | with VIDIDOZORIDO: cpu | after Ctrl-C | without: cpu | after Ctrl-C | more | ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const Case& c : cases) {
    std::vector<double> with, withAfter, without, withoutAfter;
    for (int r = 0; r < rounds; ++r) {
      const std::string runA = dir + "/with", runB = dir + "/without";
      for (const std::string& f : {runA, runB}) {
        mkdir(f.c_str(), 0700);
        writeFile(f + "/" + initName,
                  withLines(init, {{2, c.step + " // step size"}, {6, "\"inertia1\\.phi\" // variable filter"}}));
      }
      const Run a = runOnce(program, runA, home.c_str(), c.ready);
      const Run b = runOnce(program, runB, nullptr, c.signalBoth ? c.ready : nullptr);
      removeFolder(runA);
      removeFolder(runB);
      if (!a.ok || !b.ok) {
        std::fprintf(stderr, "%s, round %d: a run did not end as expected (signal %d / %d)\n", c.label, r, a.signal,
                     b.signal);
        ++failures;
        continue;
      }
      with.push_back(a.cpu);
      withAfter.push_back(a.afterSignal);
      without.push_back(b.cpu);
      withoutAfter.push_back(c.signalBoth ? b.afterSignal : 0);
    }
    const double w = median(with), wo = median(without);
    char after[32] = "(whole run)";
    if (c.signalBoth) std::snprintf(after, sizeof after, "%.3f s", median(withoutAfter));
    std::printf("| %s | %.2f s | %.3f s | %.2f s | %s | %+.2f s | %.2f |\n", c.label, w, median(withAfter), wo,
                after, w - wo, wo > 0 ? w / wo : 0.0);
    if (w - wo > 1.0) ++failures;
  }
  removeFolder(dir);
  std::printf("goal: at most 1 s of processor time more with VIDIDOZORIDO: %s\n", failures == 0 ? "met" : "NOT met");
  return failures == 0 ? 0 : 1;
}
