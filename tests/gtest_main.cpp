// The test programs' own entry point. Its object is linked into every test
// so that no library's main (libf2c carries a weak one) can take its place.
//
// Every test process works with its own temporary folder under the build
// tree: TMPDIR points there for the tests and for every program they start
// (the plot viewer's log files among what lands there), and the folder is
// removed with its contents when the tests end. A death test's child process
// (started again with --gtest_internal_run_death_test) keeps its parent's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/run_program.h"

namespace {

bool isDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<kvc::test::TempDir> tmp;
  if (!isDeathTestChild(argc, argv)) {
    const std::string base = KVC_BINARY_DIR "/test-tmp";
    mkdir(base.c_str(), 0755);  // may exist already: shared by all test processes
    setenv("TMPDIR", base.c_str(), 1);
    try {
      tmp.reset(new kvc::test::TempDir());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot create the tests' temporary folder under %s: %s\n", base.c_str(),
                   e.what());
      return 1;
    }
    setenv("TMPDIR", tmp->path().c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
