// Flag look-ups over the argument vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "simulation_runtime.h"

namespace {

// Owns the argument strings and a char* vector pointing into them. The strings are moved in first
// and the pointers taken afterwards, so they stay valid for as long as the Args object lives.
struct Args {
  explicit Args(std::vector<std::string> a) : store(std::move(a)) {
    for (std::string& s : store) ptrs.push_back(&s[0]);
  }
  int argc() const { return static_cast<int>(ptrs.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
};

// Owned result of getFlagValue/getOption as optional text.
struct Value {
  bool present;
  std::string text;
};
// Takes over a heap result and frees it. A null result gives present == false, which keeps "no
// value" apart from the empty value of "-port=".
Value own(char* p) {
  Value v{p != nullptr, p ? p : ""};
  std::free(p);
  return v;
}

struct FlagCase {
  const char* what;
  std::vector<std::string> args;  // argv[0] first
  const char* name;
  bool set;
  const char* value;   // expected getFlagValue, null = none
  const char* option;  // expected getOption, null = none
};

// As these cases show, a flag matches "-name" exactly and case-sensitively, argv[0] is searched
// too, and the first occurrence wins. Its value is the next argument whatever it looks like.
// getOption reads only "-name=value", splitting at the first '='.
const FlagCase kFlagCases[] = {
    {"value may look like a flag", {"prog", "-r", "-v"}, "r", true, "-v", nullptr},
    {"that value is also a flag", {"prog", "-r", "-v"}, "v", true, nullptr, nullptr},
    {"first occurrence wins", {"prog", "-f", "a.txt", "-f", "b.txt"}, "f", true, "a.txt", nullptr},
    {"last argument has no value", {"prog", "-v", "-l"}, "l", true, nullptr, nullptr},
    {"valueless first, valued later", {"prog", "-s", "-x", "-s"}, "s", true, "-x", nullptr},
    {"case-sensitive", {"prog", "-V"}, "v", false, nullptr, nullptr},
    {"double minus is another text", {"prog", "--v"}, "v", false, nullptr, nullptr},
    {"without minus is no flag", {"prog", "?"}, "?", false, nullptr, nullptr},
    {"usage flag", {"prog", "-?"}, "?", true, nullptr, nullptr},
    {"program name counts", {"-v", "x"}, "v", true, "x", nullptr},
    {"prefix is no match", {"prog", "-interactivex"}, "interactive", false, nullptr, nullptr},
    {"option form", {"prog", "-port=10501"}, "port", false, nullptr, "10501"},
    {"option splits at the first =", {"prog", "-port=a=b"}, "port", false, nullptr, "a=b"},
    {"option name must end at =", {"prog", "-portx=1"}, "port", false, nullptr, nullptr},
    {"option without = has no value", {"prog", "-port"}, "port", true, nullptr, nullptr},
    {"option with empty value", {"prog", "-port="}, "port", false, nullptr, ""},
    {"empty argument vector entry", {"prog", ""}, "v", false, nullptr, nullptr},
};

TEST(Flags, LookUps) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.what);
    Args a(c.args);
    EXPECT_EQ(flagSet(c.name, a.argc(), a.argv()), c.set);
    Value v = own(getFlagValue(c.name, a.argc(), a.argv()));
    EXPECT_EQ(v.present, c.value != nullptr);
    // The text is compared only when a value was both expected and returned; a mismatch in
    // presence has already failed above.
    if (c.value && v.present) {
      EXPECT_EQ(v.text, c.value);
    }
    Value o = own(getOption(c.name, a.argc(), a.argv()));
    EXPECT_EQ(o.present, c.option != nullptr);
    if (c.option && o.present) {
      EXPECT_EQ(o.text, c.option);
    }
  }
}

// Each call returns its own heap copy, distinct from the other call's and from the argv string.
TEST(Flags, ValuesAreFreshCopies) {
  Args a({"prog", "-f", "a.txt"});
  char* first = getFlagValue("f", a.argc(), a.argv());
  char* second = getFlagValue("f", a.argc(), a.argv());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first, a.argv()[2]);
  // Writing into the returned copy leaves argv and the second copy unchanged.
  first[0] = 'X';  // the caller owns the copy; the argument stays
  EXPECT_STREQ(a.argv()[2], "a.txt");
  EXPECT_STREQ(second, "a.txt");
  std::free(first);
  std::free(second);
}

}  // namespace
