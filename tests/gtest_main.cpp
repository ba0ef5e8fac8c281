// The test programs' own entry point. It is compiled into every test so that
// no library's main (libf2c carries a weak one) can take its place.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
