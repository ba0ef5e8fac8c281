// When the result name changes. Every writer (csv, plt, mat) fills a file
// beside the result and puts it in place once it has a point: a writer that
// is destroyed before its first point (a run interrupted during its start,
// a start that fails) leaves an earlier result byte for byte as it was and
// no other file, and a result name that is a symbolic link stays a link to
// a file that is replaced.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "plot_stream.h"
#include "simulation_result_csv.h"
#include "simulation_result_mat.h"
#include "simulation_result_plt.h"
#include "support/run_program.h"
#include "writers_fakes.h"
#include "writers_record.h"

namespace {

using kvc::test::TempDir;
using kvc::test::TinyLayout;
using kvc::test::TinyModel;

class ResultLifecycle : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { kvc::test::resetWriters(); }
  // time, x, der(x)
  static TinyLayout oneState() {
    TinyLayout s;
    s.states = {"x"};
    return s;
  }
  TinyModel m{oneState()};
  std::unique_ptr<simulation_result> writer(const std::string& path) const {
    const std::string format = GetParam();
    if (format == "csv") return std::unique_ptr<simulation_result>(new simulation_result_csv(path.c_str(), 4));
    if (format == "plt") return std::unique_ptr<simulation_result>(new simulation_result_plt(path.c_str(), 4));
    return std::unique_ptr<simulation_result>(new simulation_result_mat(path.c_str(), 0, 1));
  }
};

// The names in a folder and below it, sorted; links as "name -> text".
void listTree(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = opendir((root + prefix).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    struct stat st;
    if (lstat((root + rel).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char text[4096];
      const ssize_t n = readlink((root + rel).c_str(), text, sizeof text);
      out.push_back(rel + " -> " + std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back(rel + "/");
      listTree(root, rel + "/", out);
    } else {
      out.push_back(rel);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}

std::vector<std::string> tree(const TempDir& dir) {
  std::vector<std::string> out;
  listTree(dir.path() + "/", "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Where the result name points and what lies there before the writer runs.
struct Layout {
  const char* name;
  const char* resultName;  // the name given to the writer
  const char* fileName;    // the file that holds the result ("" for none yet)
  std::vector<std::pair<std::string, std::string>> links;  // link, its text
};

std::vector<Layout> layouts() {
  return {
      {"no earlier file", "r", "", {}},
      {"earlier file", "r", "r", {}},
      {"absolute link", "r", "data/target", {{"r", "@/data/target"}}},
      {"relative links in a chain", "r", "data/target", {{"r", "hop"}, {"hop", "data/next"}, {"data/next", "target"}}},
      {"link to a file not there yet", "r", "", {{"r", "data/target"}}},
  };
}

void prepare(const TempDir& dir, const Layout& l, const std::string& earlier) {
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0777), 0);
  if (*l.fileName) dir.write(l.fileName, earlier);
  for (const auto& link : l.links) {
    std::string text = link.second;
    if (text[0] == '@') text = dir.path() + text.substr(1);
    ASSERT_EQ(symlink(text.c_str(), dir.file(link.first).c_str()), 0);
  }
}

const std::string kEarlier = std::string("the result of an earlier run\0\n", 30);

// Created and destroyed without a point, also after a failed first point
// never came: everything in the folder is as it was, byte for byte.
TEST_P(ResultLifecycle, NoPointLeavesTheEarlierResult) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    prepare(dir, l, kEarlier);
    const std::vector<std::string> before = tree(dir);
    testing::internal::CaptureStderr();
    { writer(dir.file(l.resultName)); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(resultWriteFailed);
    EXPECT_EQ(tree(dir), before);
    if (*l.fileName) {
      EXPECT_EQ(dir.read(l.fileName), kEarlier);
    }
  }
}

// With one point the new file takes the place of the file the name stands
// for; every link stays as it was and nothing else is left.
TEST_P(ResultLifecycle, OnePointReplacesTheFileBehindTheName) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    prepare(dir, l, kEarlier);
    std::vector<std::string> expected = tree(dir);
    // The file written when there was none: where the last link points.
    const std::string holder = *l.fileName ? l.fileName : l.links.empty() ? "r" : "data/target";
    if (std::find(expected.begin(), expected.end(), holder) == expected.end()) {
      expected.push_back(holder);
      std::sort(expected.begin(), expected.end());
    }
    // The same point written to a plain name gives the bytes to expect.
    TempDir plain;
    {
      auto w = writer(plain.file("r"));
      m.d.timeValue = 0.5, m.x[0] = 2, m.dx[0] = -1;
      w->emit();
    }
    {
      auto w = writer(dir.file(l.resultName));
      w->emit();
    }
    EXPECT_FALSE(resultWriteFailed);
    EXPECT_EQ(tree(dir), expected);
    EXPECT_EQ(dir.read(holder), plain.read("r"));
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ResultLifecycle, ::testing::Values("csv", "plt", "mat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A temporary file that a killed run left beside the result is replaced,
// and a link of that name is never followed.
TEST(ResultFile, ATemporaryFileOrLinkOfAKilledRunIsReplaced) {
  TempDir dir;
  dir.write("victim", "not to be touched");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("r.part").c_str()), 0);
  {
    kvc::ResultFile f;
    const int fd = f.open(dir.file("r"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(f.replacing());
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_TRUE(f.commit(fd));
    close(fd);
  }
  EXPECT_EQ(dir.read("victim"), "not to be touched");
  EXPECT_EQ(dir.read("r"), "new");
  EXPECT_FALSE(dir.exists("r.part"));
}

// Names that are not replaced: a link to an open file of the process
// (/dev/stdout names it through /proc) and devices are written in place,
// and nothing is cut before the commit.
TEST(ResultFile, OpenFilesAndDevicesAreWrittenInPlace) {
  EXPECT_EQ(kvc::finalTarget("/proc/self/fd/0"), "");
  EXPECT_EQ(kvc::finalTarget("/dev/stdout"), "");
  TempDir dir;
  dir.write("r", "kept");
  for (const std::string& name : {std::string("/dev/null"), std::string("/proc/self/fd/@")}) {
    SCOPED_TRACE(name);
    int held = -1;
    std::string path = name;
    if (name.back() == '@') {
      held = open(dir.file("r").c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      path = "/proc/self/fd/" + std::to_string(held);
    }
    {
      kvc::ResultFile f;
      const int fd = f.open(path);
      ASSERT_GE(fd, 0);
      EXPECT_FALSE(f.replacing());
      close(fd);
    }
    if (held >= 0) close(held);
    EXPECT_EQ(dir.read("r"), "kept");
    EXPECT_EQ(tree(dir), std::vector<std::string>{"r"});
  }
}

}  // namespace
