// The variable filter against the C library's reading of the same extended
// regular expression on its own (regcomp and regexec in the C locale, the
// meaning a filter has always had, a match being the whole name): on the
// names of the nine models and on synthetic names (every single byte,
// brackets, dots, quotes, blanks, line ends, bytes 0x80 to 0xff), every
// filter either marks exactly the names the C library marks or is refused
// with a reason; none that the C library refuses is accepted. Hand-written
// forms say which of the two they must be; a few thousand generated filters
// check the rule.
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/csv.h"
#include "support/nine_programs.h"
#include "support/run_program.h"
#include "variable_filter.h"

namespace {

using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;

// The init file of program `p` with the given format and filter.
std::string initWith(const kvc::test::ProgramAndInit& p, const std::string& format,
                     const std::string& filter) {
  return kvc::test::editedInitText(std::string(KVC_BINARY_DIR "/bin/") + p.initFile,
                                   {{5, "\"" + format + "\" // output format"},
                                    {6, "\"" + filter + "\" // variable filter"}});
}

// The names of every column each program writes with the filter ".*", one
// list per program.
const std::vector<std::vector<std::string>>& namesPerProgram() {
  static const std::vector<std::vector<std::string>> names = [] {
    std::vector<std::vector<std::string>> all;
    for (const kvc::test::ProgramAndInit& p : kvc::test::kNinePrograms) {
      TempDir dir;
      dir.write("init.txt", initWith(p, "csv", ".*"));
      RunOptions o;
      o.workdir = dir.path();
      const RunResult r = kvc::test::runProgram(std::string(KVC_BINARY_DIR "/bin/") + p.name,
                                                {"-f", "init.txt", "-r", "out.csv"}, o);
      if (r.status != 0) throw std::runtime_error(std::string(p.name) + " failed: " + r.err);
      const kvc::test::Csv csv = kvc::test::parseCsv(kvc::test::readFile(dir.file("out.csv")));
      if (csv.names.size() < 2) throw std::runtime_error(std::string(p.name) + ": no columns");
      all.emplace_back(csv.names.begin() + 1, csv.names.end());  // not "time"
    }
    return all;
  }();
  return names;
}

// The names of all nine programs.
const std::vector<std::string>& modelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const std::vector<std::string>& n : namesPerProgram())
      all.insert(all.end(), n.begin(), n.end());
    return all;
  }();
  return names;
}

// Synthetic names: every single byte, and names made of the characters a
// filter is most likely to read differently.
std::vector<std::string> syntheticNames() {
  std::vector<std::string> n;
  for (int b = 1; b < 256; ++b) n.push_back(std::string(1, static_cast<char>(b)));
  const char* const more[] = {
      "",          "ab",          "abc",        "r[1]",         "r[10]",       "r[1",
      "r1]",       "der(x)",      "der(x.y)",   "der(",         "x.y",         "x.y.z",
      "xay",       "a b",         " a",         "a ",           "a\tb",        "a\nb",
      "\n\n",      "ab\n",        "\na",        "a\rb",         "q\"uote",     "'q'",
      "'a b'",     "it's",        "`a`",        "a\\b",         "\\",          "a\\",
      "a|b",       "a*",          "a+b",        "a?",           "a{2}",        "{}",
      "a,b",       "a:b",         "a=b",        "a-b",          "a_b",         "_a",
      "^a",        "a$",          "$dummy",     "(a)",          "a)",          "()",
      "caf\xc3\xa9", "\xe9t\xe9", "\x80\xff",   "\xff\xff",     "'\xe9\xab\x98\xe3\x81\x95'",
      "\xe9" "a", "\xe9" "b",      "a\xe9",     "\xe9\xe9",   "\xe9\xab",  "\xab\xe9",
      "AB",        "aB",          "A1",         "1a",           "11",          "a1b2",
      "aa",        "aaa",         "aaaa",       "x",            "xx",          "w",
      "n",         "t",           "x41",        "101",          "0",           "Q",
  };
  for (const char* s : more) n.push_back(s);
  return n;
}

const std::vector<std::string>& allNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = modelNames();
    const std::vector<std::string> s = syntheticNames();
    n.insert(n.end(), s.begin(), s.end());
    return n;
  }();
  return names;
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<bool> marks;  // true = the name matches
};

// The C library's reading of the filter as an extended regular expression
// on its own: refused when regcomp refuses it; else a name is marked when
// the match regexec finds (the leftmost, and the longest there) is the
// whole name.
Outcome reference(const std::string& filter, const std::vector<std::string>& names) {
  Outcome o;
  regex_t re;
  const int rc = regcomp(&re, filter.c_str(), REG_EXTENDED);
  if (rc != 0) {
    char message[256];
    regerror(rc, &re, message, sizeof message);
    o.error = message;
    return o;
  }
  o.ok = true;
  for (const std::string& n : names) {
    regmatch_t m{};
    const bool found = regexec(&re, n.c_str(), 1, &m, 0) == 0;
    o.marks.push_back(found && m.rm_so == 0 && static_cast<size_t>(m.rm_eo) == n.size());
  }
  regfree(&re);
  return o;
}

Outcome ours(const std::string& filter, const std::vector<std::string>& names) {
  Outcome o;
  const kvc::VariableFilter f(filter);
  o.ok = f.ok();
  o.error = f.error();
  if (o.ok)
    for (const std::string& n : names) o.marks.push_back(f.matches(n.c_str()));
  return o;
}

// Bytes outside printable ASCII as \xHH, for messages.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// The first name the two readings mark differently, or "" when they agree.
std::string firstDifference(const Outcome& a, const Outcome& b,
                            const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (a.marks[i] != b.marks[i])
      return "'" + shown(names[i]) + "' (ours " + (a.marks[i] ? "matches" : "does not match") +
             ", the C library's " + (b.marks[i] ? "matches" : "does not match") + ")";
  return "";
}

// Reasons for refusing a filter the C library accepts: forms RE2 cannot
// express with the same meaning, and sizes beyond the bounds.
bool unsupportedForm(const std::string& reason) {
  for (const char* r : {"back-references", "collating elements", "word-boundary",
                        "repetition count above 1000", "nested to more than 1000", "too large",
                        "nested more than 1000 deep", "needs more than 8 MiB",
                        "anchor (^ or $) inside a group repeated", "closes no group"})
    if (reason.find(r) != std::string::npos) return true;
  return false;
}

enum class Expect {
  Agree,        // both accept and mark the same names
  BothRefuse,   // the C library refuses it, and so does the filter
  Unsupported,  // the C library accepts it; the filter refuses it with a reason
};

struct Case {
  std::string filter;
  Expect expect;
};

TEST(VariableFilterAgainstCLibrary, WrittenForms) {
  const Case cases[] = {
      // The README's examples and every operator of the extended syntax.
      {".*", Expect::Agree},
      {"r\\[1.\\]", Expect::Agree},
      {"der\\(.*\\)", Expect::Agree},
      {"r", Expect::Agree},
      {"", Expect::Agree},
      {"a|b|", Expect::Agree},
      {"(a|b)(c|)", Expect::Agree},
      {"a*", Expect::Agree},
      {"a+", Expect::Agree},
      {"a?b", Expect::Agree},
      {"a{2}", Expect::Agree},
      {"a{2,}", Expect::Agree},
      {"a{1,3}", Expect::Agree},
      {"a{0}b", Expect::Agree},
      {"a{01}", Expect::Agree},     // a leading zero is still a count
      {"a**", Expect::Agree},       // repetitions stack
      {"a+?*{2}", Expect::Agree},
      {"a{2}{2}", Expect::Agree},
      {"(a{0})*", Expect::Agree},
      {"()*a", Expect::Agree},
      {"(^)*a", Expect::Agree},
      {"..", Expect::Agree},
      {"^a$", Expect::Agree},
      {"a^b", Expect::Agree},
      {"x$|^a", Expect::Agree},
      {"[abc]+", Expect::Agree},
      {"[^abc]", Expect::Agree},
      {"[a-c]*", Expect::Agree},
      {"[]a]", Expect::Agree},      // "]" first is a member
      {"[^]a]", Expect::Agree},
      {"[]-a]", Expect::Agree},
      {"[a-]", Expect::Agree},
      {"[-a]", Expect::Agree},
      {"[--a]", Expect::Agree},
      {"[!--]", Expect::Agree},
      {"[a^]", Expect::Agree},
      {"[[]", Expect::Agree},
      {"[[a]", Expect::Agree},
      {"[.ab.]", Expect::Agree},    // a plain bracket of ".", "a" and "b"
      {"[x\x80-\xff]", Expect::Agree},
      {"[\x01-\x7f]", Expect::Agree},
      {"[^\x80-\xff]*", Expect::Agree},
      {"[[:alpha:]]", Expect::Agree},
      {"[[:upper:]]", Expect::Agree},
      {"[[:lower:]]", Expect::Agree},
      {"[[:digit:]]", Expect::Agree},
      {"[[:xdigit:]]", Expect::Agree},
      {"[[:space:]]", Expect::Agree},
      {"[[:print:]]", Expect::Agree},
      {"[[:punct:]]", Expect::Agree},
      {"[[:graph:]]", Expect::Agree},
      {"[[:cntrl:]]", Expect::Agree},
      {"[[:blank:]]", Expect::Agree},
      {"[[:alnum:]]", Expect::Agree},
      {"[^[:alnum:]_]", Expect::Agree},
      {"[[:digit:]a-c]+", Expect::Agree},
      // Escapes: the operators stand for themselves, any other byte too.
      {"\\.\\[\\]\\(\\)\\*\\+\\?\\{\\}\\|\\^\\$\\\\", Expect::Agree},
      {"a\\|b", Expect::Agree},
      {"\\n", Expect::Agree},
      {"\\t", Expect::Agree},
      {"\\a", Expect::Agree},
      {"\\f", Expect::Agree},
      {"\\v", Expect::Agree},
      {"\\r", Expect::Agree},
      {"\\0", Expect::Agree},
      {"\\x41", Expect::Agree},
      {"\\Q", Expect::Agree},
      {"\\z", Expect::Agree},
      {"\\A", Expect::Agree},
      {"\\-\\,\\\"\\_", Expect::Agree},
      {"\\\xe9", Expect::Agree},
      {"\\w+", Expect::Agree},
      {"\\W", Expect::Agree},
      {"\\s", Expect::Agree},
      {"\\S*", Expect::Agree},
      {"\\`a", Expect::Agree},
      {"a\\'", Expect::Agree},
      // A backslash inside a bracket expression is a member.
      {"[\\]]", Expect::Agree},
      {"[a\\-z]", Expect::Agree},
      {"[\\n]", Expect::Agree},
      {"[\\\\]", Expect::Agree},
      // {,n} and {,} count from 0.
      {"a{,2}", Expect::Agree},
      {"a{,}b", Expect::Agree},
      // A ")" that closes no group: the C library reads it as a character
      // and then, with a "(" after it, finds that "(" unmatched; the filter
      // refuses it, as it would close the group around the filter, which
      // would then match parts of names ("inertia1)|(phi" would select the
      // names that start with inertia1 or end in phi).
      {"x)|(.*\\.w", Expect::BothRefuse},
      {"inertia1)|(phi", Expect::BothRefuse},
      {"x)|(.*", Expect::BothRefuse},
      {"der\\(x)|(.*", Expect::BothRefuse},
      {"a)", Expect::Unsupported},
      {"a))", Expect::Unsupported},
      {"(a))", Expect::Unsupported},
      {"a)|b", Expect::Unsupported},
      {")", Expect::Unsupported},
      {"a\\)", Expect::Agree},
      {"(a\\))", Expect::Agree},
      {"[)]", Expect::Agree},
      // Names in UTF-8 are matched byte by byte.
      {"'..'", Expect::Agree},
      {"'.{6}'", Expect::Agree},
      {"'\xe9\xab\x98.*", Expect::Agree},
      // Alternatives that share bytes above 0x7f.
      {"'\xe9\xab\x98\xe3\x81\x95'|'\xe9\xab\x98x'", Expect::Agree},
      {"\x80|\x80", Expect::Agree},
      {"\xe9" "a|\xe9" "b|\xe9", Expect::Agree},
      {"[\x80]|[\x80]", Expect::Agree},
      {"x|\xe9" "a|\xe9" "b|y", Expect::Agree},
      {"a|^\xe9" "a|^\xe9" "b|b", Expect::Agree},
      {"x)|\xe9" "a|\xe9" "b|(y", Expect::BothRefuse},
      {"a)|^\xe9" "a|^\xe9" "b|(b", Expect::BothRefuse},
      // Refused by both.
      {"(", Expect::BothRefuse},
      {"a\\", Expect::BothRefuse},
      {"*a", Expect::BothRefuse},
      {"a|*b", Expect::BothRefuse},
      {"(+a)", Expect::BothRefuse},
      {"^*", Expect::BothRefuse},
      {"a$*", Expect::BothRefuse},
      {"a^+", Expect::BothRefuse},
      {"^{2}", Expect::BothRefuse},
      {"\\`*", Expect::BothRefuse},
      {"{", Expect::BothRefuse},
      {"a{", Expect::BothRefuse},
      {"a{1", Expect::BothRefuse},
      {"a{1,2", Expect::BothRefuse},
      {"a{x}", Expect::BothRefuse},
      {"a{}", Expect::BothRefuse},
      {"a{1 }", Expect::BothRefuse},
      {"a{2,1}", Expect::BothRefuse},
      {"{1}", Expect::BothRefuse},
      {"{,2}", Expect::BothRefuse},
      {"a{-1}", Expect::BothRefuse},
      {"[a", Expect::BothRefuse},
      {"[]", Expect::BothRefuse},
      {"[^]", Expect::BothRefuse},
      {"[z-a]", Expect::BothRefuse},
      {"[a-c-e]", Expect::BothRefuse},
      {"[[:alpha:]-z]", Expect::BothRefuse},
      {"[!-[:alpha:]]", Expect::BothRefuse},
      {"[[:word:]]", Expect::BothRefuse},
      {"[[:^alpha:]]", Expect::BothRefuse},
      {"[[:alpha]]", Expect::BothRefuse},
      {"[[:alpha:]", Expect::BothRefuse},
      {"[[.ab.]]", Expect::BothRefuse},
      {"a{40000}", Expect::BothRefuse},
      {"\\101", Expect::BothRefuse},  // \1 without a group
      {"(a)\\2", Expect::BothRefuse},  // \2 after one group
      // Accepted by the C library, refused here with a reason.
      {"(a)\\1", Expect::Unsupported},
      {"(a)(b)\\2", Expect::Unsupported},
      {"[[.a.]]", Expect::Unsupported},
      {"[[=a=]]", Expect::Unsupported},
      {"[[.-.]a]", Expect::Unsupported},
      {"\\ba", Expect::Unsupported},
      {"a\\B", Expect::Unsupported},
      {"\\<a", Expect::Unsupported},
      {"a\\>", Expect::Unsupported},
      {"a{1001}", Expect::Unsupported},
      {"a{1,1001}", Expect::Unsupported},
      {"(a{100}){11}", Expect::Unsupported},
      // The C library loses the anchors in the copies it makes of a group
      // repeated by + or an interval ("(^a){2}" matches "aa").
      {"(^a){2}", Expect::Unsupported},
      {"(^a)+", Expect::Unsupported},
      {"b(x|(^a)){0,2}", Expect::Unsupported},
      {"(a$){1,}", Expect::Unsupported},
      {"((a\\'))+", Expect::Unsupported},
      {"(^a)*", Expect::Agree},     // no copies
      {"b(^a)?", Expect::Agree},
      {"b(^a){0,1}", Expect::Agree},
      {"(a$){1}", Expect::Agree},
      {"(a$){0,}", Expect::Agree},
      {"(^a|b){0}c", Expect::Agree},
  };
  const std::vector<std::string>& names = allNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.filter));
    const Outcome got = ours(c.filter, names);
    const Outcome ref = reference(c.filter, names);
    switch (c.expect) {
      case Expect::Agree:
        ASSERT_TRUE(ref.ok) << ref.error;
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(firstDifference(got, ref, names), "");
        break;
      case Expect::BothRefuse:
        EXPECT_FALSE(ref.ok);
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.error, "");
        break;
      case Expect::Unsupported:
        EXPECT_TRUE(ref.ok) << ref.error;
        EXPECT_FALSE(got.ok);
        EXPECT_TRUE(unsupportedForm(got.error)) << got.error;
        break;
    }
  }
}

// The bouncing ball's names in UTF-8: "." is one byte, as it always was.
TEST(VariableFilterAgainstCLibrary, Utf8NamesByteByByte) {
  const std::string height = "'\xe9\xab\x98\xe3\x81\x95'";  // '高さ'
  const std::vector<std::string> ball(modelNames().begin(), modelNames().end());
  ASSERT_NE(std::find(ball.begin(), ball.end(), height), ball.end());
  EXPECT_TRUE(kvc::VariableFilter("'.{6}'").matches(height.c_str()));
  EXPECT_FALSE(kvc::VariableFilter("'..'").matches(height.c_str()));
  EXPECT_FALSE(kvc::VariableFilter("'.{2}'").matches(height.c_str()));
}

std::string repeated(const std::string& part, size_t bytes) {
  std::string s;
  while (s.size() + part.size() <= bytes) s += part;
  return s;
}

// Filters that take the C library minutes and gigabytes (or forever) compile
// here or are refused with a reason, within the bounds on the length and
// on the positions of a filter; none can make a run hang.
TEST(VariableFilter, Bounds) {
  std::string names3000;
  for (int i = 1; i <= 3000; ++i)
    names3000 += (i > 1 ? "|" : "") + std::string("r\\[") + std::to_string(i) + "\\]";
  std::string names100k;
  for (int i = 1; names100k.size() < 100000; ++i)
    names100k += (i > 1 ? "|" : "") + std::string("inertia1\\.flange_a\\.phi") + std::to_string(i);
  const struct {
    const char* what;
    std::string filter;
    const char* refusal;  // part of the reason, or null when it compiles
    std::string name;     // a name it matches when it compiles
    const char* other;    // a name it does not match (null: it matches all)
  } cases[] = {
      {"3000 names", names3000, nullptr, "r[2999]", "r[3001]"},
      {"(.*){1,255}", "(.*){1,255}", nullptr, "r[1]", nullptr},
      {"((a*)*)*b, 40 times", repeated("((a*)*)*b", 360), nullptr, std::string(40, 'b'), "b"},
      {"(.*)*, 10000 times", "r" + repeated("(.*)*", 50000), nullptr, "r[1]", "x"},
      {"20000 nested groups", std::string(20000, '(') + "r.*" + std::string(20000, ')'), nullptr,
       "r[1]", "x"},
      {"(.{0,1000})*, 60 times", repeated("(.{0,1000})*", 720), nullptr, "r[1]", nullptr},
      {"a{1000}{1000}", "a{1000}{1000}", "too large", "", nullptr},
      {"(a{10}){101}", "(a{10}){101}", "nested to more than 1000", "", nullptr},
      {"a{1001}", "a{1001}", "repetition count above 1000", "", nullptr},
      {".{1000}, 100 times", repeated(".{1000}", 700), "too large", "", nullptr},
      {"100 KB of names", names100k, "longer than 65536 bytes", "", nullptr},
      {"65536 + 1 bytes", std::string(65537, 'r'), "longer than 65536 bytes", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kvc::VariableFilter f(c.filter);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_TRUE(f.matches(c.name.c_str()));
      if (c.other != nullptr) {
        EXPECT_FALSE(f.matches(c.other));
      }
    } else {
      EXPECT_FALSE(f.ok());
      EXPECT_NE(f.error().find(c.refusal), std::string::npos) << f.error();
      EXPECT_FALSE(f.matches("r[1]"));
    }
  }
  // The longest filter that is accepted.
  const kvc::VariableFilter longest(std::string(65536, 'r'));
  ASSERT_TRUE(longest.ok()) << longest.error();
  EXPECT_TRUE(longest.matches(std::string(65536, 'r').c_str()));
  EXPECT_FALSE(longest.matches(std::string(65535, 'r').c_str()));
}

// The names as a filter that matches exactly them.
std::string alternationOf(const std::vector<std::string>& names) {
  std::string f;
  for (const std::string& n : names) {
    if (!f.empty()) f += '|';
    for (char c : n) {
      if (std::strchr("\\.+*?()|[]{}^$", c) != nullptr) f += '\\';
      f += c;
    }
  }
  return f;
}

// Filters whose automaton keeps up to thousands of threads alive at every
// byte of a name: matched without a DFA (which cannot hold them in the
// filter's memory) they take a program up to seconds of processor time
// (the first one 1 to 6 s).
std::vector<std::string> filtersBeyondTheBudget() {
  return {
      repeated("(.?){1000}", 140),  // 14000 optional bytes
      repeated("(.?){1000}", 70),
      repeated("((a|.)?){1000}", 98),
      repeated("([[:alpha:]]?[[:digit:]]?[.]?[(]?[)]?){1000}", 88),
      "(" + repeated("()", 80) + ".?){600}",  // 40 groups passed at every byte
      repeated("(.*)*", 50000),            // 10000 loops, none written out
      repeated("(.|)*", 65000),
      repeated("(x)?", 64000),
      repeated("(.?){1000}", 140) + "|" + alternationOf(namesPerProgram()[1]),
  };
}

// Matching within a budget: RE2's DFA keeps the states it builds within
// the filter's memory, so the work of all searches is bounded by that
// memory as long as the DFA neither runs out of it nor fails to start. A
// filter whose search goes beyond that is over budget, which a caller
// sees after that one search (and then refuses the filter). The filters
// above are over budget on every program's names, while filters written
// for these names, small and large, never are and still mark what the C
// library marks.
TEST(VariableFilter, MatchingBudget) {
#if !KVC_FILTER_BUDGET
  GTEST_SKIP() << "built with RE2's shared library, which has no hooks to watch its DFA";
#endif
  for (const std::string& filter : filtersBeyondTheBudget()) {
    SCOPED_TRACE(filter.substr(0, 60));
    for (size_t p = 0; p < namesPerProgram().size(); ++p) {
      SCOPED_TRACE(kvc::test::kNinePrograms[p].name);
      const kvc::VariableFilter f(filter);
      ASSERT_TRUE(f.ok()) << f.error();
      for (const std::string& n : namesPerProgram()[p]) {
        f.matches(n.c_str());
        if (f.overBudget()) break;
      }
      EXPECT_TRUE(f.overBudget());
    }
  }
  std::string names3000;
  for (int i = 1; i <= 3000; ++i)
    names3000 += (i > 1 ? "|" : "") + std::string("r\\[") + std::to_string(i) + "\\]";
  const struct {
    std::string filter;
    bool compareWithCLibrary;  // false for filters the C library takes too long over
  } within[] = {
      {".*\\.phi|der\\(.*", true},
      {"r\\[1.\\]", true},
      {"[[:alnum:]_.()'\\[\\]]*", true},
      {"(.*){1,255}", false},
      {"(.?){1000}", true},
      {"(inertia|spring|damper)[0-9]*\\.(phi|w|a|tau|flange_[ab]\\.(phi|tau))", true},
      {alternationOf(modelNames()), false},
      {names3000, false},
      {repeated("x*", 60000) + ".*", false},
      {repeated("[[:alnum:]]*", 60000), false},
  };
  for (const auto& c : within) {
    SCOPED_TRACE(c.filter.substr(0, 60));
    for (size_t p = 0; p < namesPerProgram().size(); ++p) {
      SCOPED_TRACE(kvc::test::kNinePrograms[p].name);
      const std::vector<std::string>& names = namesPerProgram()[p];
      const Outcome got = ours(c.filter, names);
      ASSERT_TRUE(got.ok) << got.error;
      const kvc::VariableFilter f(c.filter);
      for (const std::string& n : names) f.matches(n.c_str());
      EXPECT_FALSE(f.overBudget());
      if (c.compareWithCLibrary) {
        EXPECT_EQ(firstDifference(got, reference(c.filter, names), names), "");
      }
    }
  }
}

// The work of compiling a filter is counted, not timed: RE2's program has
// an instruction per run of bytes of a position, a few per branching part
// and two per group, so with at most 65539 positions it holds at most four
// instructions per position (".{0,1000}" 60 times, the nest with the most,
// has 3.7: it compiles, but every program refuses it when matching its names
// goes over the matching budget; ".{1000}" 65 times one). Processor time is
// measured by bench/filter_bench, which checks that each filter it times is
// accepted, or refused for the reason it names: the costliest accepted
// filters found ("\w" 16384 times on sim-variable-filter, 254 literal bytes
// and "[^x]" 4100 times on sim-shaft) take 0.1 to 0.2 s of a whole run, and
// those refused for the matching budget up to 0.6 s.
constexpr int kMaxInstructions = 4 * 65539;

// Compiling: RE2 merges adjacent repetitions of one item into one count
// (x?x? into x{0,2}) and then spends time in the square of the nest it
// writes out for the count (".{0,1000}" 60 times took 5 s of processor
// time), and in the square of the depth of nests written by hand. Items
// are kept apart and nests deeper than 1000 are refused; what is left
// holds at most four instructions per position.
TEST(VariableFilter, CompileWork) {
  const auto nest = [](const std::string& open, const std::string& close, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += 'z';
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  const struct {
    const char* what;
    std::string filter;
    const char* refusal;  // part of the reason, or null when it compiles
    std::string name;     // a name it matches when it compiles
    std::string other;    // one it does not match
  } cases[] = {
      {".{0,1000} 60 times", repeated(".{0,1000}", 540), nullptr, "r[1]", ""},
      {"(.{0,1000})* 60 times", repeated("(.{0,1000})*", 720), nullptr, "r[1]", ""},
      {"x? 32768 times", repeated("x?", 65536), nullptr, "xxx", "y"},
      {"x{0,2} 6553 times", repeated("x{0,2}", 39318), nullptr, "xxxx", "xxy"},
      {"(x...)? 1000 deep", nest("(x", ")?", 1000), nullptr, "xx", "xxz"},
      {"(x...)? 1001 deep", nest("(x", ")?", 1001), "nested more than 1000 deep", "", ""},
      {"(x...|) 1001 deep", nest("(x", "|)", 1001), "nested more than 1000 deep", "", ""},
      {"(x...|y) 1001 deep", nest("(x", "|y)", 1001), "nested more than 1000 deep", "", ""},
      {"((...)+) 1001 deep", nest("(", ")+", 1001), "nested more than 1000 deep", "", ""},
      {"((x{0,999})?)? 1001 deep", "((x{0,999})?)?", "nested more than 1000 deep", "", ""},
      {"((x{0,999})?)* 1000 deep", "((x{0,999})?)*", nullptr, "xx", "y"},
      {"(x(...)*)* 16000 deep", nest("(x", ")*", 16000), nullptr, "xxx", "xz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kvc::VariableFilter f(c.filter);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_LE(f.programSize(), kMaxInstructions);
      EXPECT_TRUE(f.matches(c.name.c_str()));
      if (!c.other.empty()) {
        EXPECT_FALSE(f.matches(c.other.c_str()));
      }
    } else {
      EXPECT_FALSE(f.ok());
      EXPECT_NE(f.error().find(c.refusal), std::string::npos) << f.error();
    }
  }
}

// Every byte from 0x01 to 0xff but the line end, each as a literal (the
// operators escaped): a class boundary at almost every byte.
std::string everyByteLiteral(int count) {
  std::string s;
  int n = 0;
  for (int b = 1; b < 256 && n < count; ++b) {
    if (b == '\n') continue;
    if (std::strchr("\\.+*?()|[]{}^$", b) != nullptr) s += '\\';
    s += static_cast<char>(b);
    ++n;
  }
  return s;
}

std::string timesN(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}

// The name of `bytes` as the literals of everyByteLiteral write it.
std::string unescaped(const std::string& literal) {
  std::string s;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\') ++i;
    s += literal[i];
  }
  return s;
}

// Filters that set a class boundary at many bytes and repeat wide byte sets
// many times: RE2 builds its byte classes at compile time by visiting, for
// each position, the boundaries inside its set (the first one took 1.0 to
// 1.4 s of processor time, 94 % of it there). A filter is refused when
// the boundaries of all its sets times the boundaries inside each
// position's set, with intervals written out, exceed 2^28: with a boundary
// at almost every byte (S = 255) and [^x] holding 253 of them, 4 copies of
// [^x]{1000} come to 2.6e8 and are accepted, 5 come to 3.2e8 and are
// refused. The work is counted, not timed (see kMaxInstructions).
TEST(VariableFilter, ByteClassWork) {
  const std::vector<std::string> names = modelNames();
  const struct {
    const char* what;
    std::string filter;
    bool refused;
    std::string name;  // a name it matches when it is accepted
  } cases[] = {
      {"254 bytes | [^x]{1000} 32 times",
       "(" + everyByteLiteral(254) + "|" + timesN("[^x]{1000}", 32) + ")", true, ""},
      {"254 bytes | [^x]{1000} 5 times",
       "(" + everyByteLiteral(254) + "|" + timesN("[^x]{1000}", 5) + ")", true, ""},
      {"[^x]{1000} 32 times first", timesN("[^x]{1000}", 32) + "|" + everyByteLiteral(254), true,
       ""},
      {"128 bytes, [^a-b]{1000} 32 times",
       everyByteLiteral(128) + "|" + timesN("[^a-b]{1000}", 32), true, ""},
      {"254 bytes, [\x02-\xfe]{1000} 65 times",
       everyByteLiteral(254) + "|" + timesN("[\x02-\xfe]{1000}", 65), true, ""},
      {"254 bytes, ([^x]{500}){2} 32 times",
       everyByteLiteral(254) + "|" + timesN("([^x]{500}){2}", 32), true, ""},
      {"254 bytes as alternatives, [^x]{1000} 32 times",
       "(" + timesN("[^x]{1000}", 32) + ")|(" + everyByteLiteral(254) + ")", true, ""},
      // Within the bound: 4000 wide positions with a boundary at every
      // byte, or 32000 with a few boundaries.
      {"254 bytes | [^x]{1000} 4 times",
       "(" + everyByteLiteral(254) + "|" + timesN("[^x]{1000}", 4) + ")", false,
       unescaped(everyByteLiteral(254))},
      {"16 bytes | [^x]{1000} 32 times", everyByteLiteral(16) + "|" + timesN("[^x]{1000}", 32),
       false, std::string(32000, 'y')},
      {"[[:alnum:]_.]{1000} 13 times", timesN("[[:alnum:]_.]{1000}", 13), false,
       std::string(13000, 'r')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kvc::VariableFilter f(c.filter);
    for (const std::string& n : names) f.matches(n.c_str());
    if (c.refused) {
      EXPECT_FALSE(f.ok());
      EXPECT_NE(f.error().find("byte sets are too costly to compile"), std::string::npos)
          << f.error();
    } else {
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_LE(f.programSize(), kMaxInstructions);
      EXPECT_TRUE(f.matches(c.name.c_str()));
      EXPECT_FALSE(f.matches("r[1]"));
      EXPECT_FALSE(f.matches((c.name + "x").c_str()));
    }
  }
}

// A position that matches a set of bytes weighs one for each run of
// consecutive bytes in it (\w is 0-9, A-Z, _ and a-z: four; \W five; \s
// two; \S three), as RE2 compiles one instruction for each: 32000 times
// \W in 64000 bytes were 160000 instructions. At most 65536 runs are
// accepted (anchors and the group around the filter besides), each run
// one instruction of RE2's program. The two filters that cost whole runs
// seconds, and the families they stand for, are refused.
TEST(VariableFilter, PositionsWeighTheirRunsOfBytes) {
  const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  std::string high;
  for (int b = 0x80; b < 0x80 + 28; ++b) high += static_cast<char>(b);
  const std::string literals = "02468ACEGIKMOQSUWYacegikmoqsuwy";
  const auto punctNests = [&](int wide, int nests) {
    return literals + timesN("\\W", wide) + timesN("([[:punct:]]{0,1000})", nests);
  };
  const auto wordOrWide = [&](int wide) {
    return "(" + word + high + "|" + timesN("\\W|", wide - 1) + "\\W)";
  };
  const char* const tooLarge = "the filter is too large";
  const struct {
    const char* what;
    std::string filter;
    const char* refusal;  // part of the reason, or null when it compiles
    std::string name;     // a name it matches when it compiles
    int instructions;     // the most RE2's program may hold when it compiles
  } cases[] = {
      {"\\w 16384 times", timesN("\\w", 16384), nullptr, std::string(16384, '_'), 65540},
      {"\\w 16384 times and r", timesN("\\w", 16384) + "r", tooLarge, "", 0},
      {"\\W 13107 times and r", timesN("\\W", 13107) + "r", nullptr,
       std::string(13107, '.') + "r", 65540},
      {"\\W 13107 times and rr", timesN("\\W", 13107) + "rr", tooLarge, "", 0},
      {"\\s 32768 times", timesN("\\s", 32768), nullptr, std::string(32768, ' '), 65540},
      {"\\S 21845 times and r", timesN("\\S", 21845) + "r", nullptr, std::string(21846, 'r'),
       65540},
      {"\\S 21845 times and rr", timesN("\\S", 21845) + "rr", tooLarge, "", 0},
      // 64724 bytes: 31 literals, \W 32000 times, ([[:punct:]]{0,1000}) 33
      // times (2.5 s of processor time for a run), and smaller ones.
      {"31 literals, \\W 32000 times, 33 nests", punctNests(32000, 33), tooLarge, "", 0},
      {"31 literals, \\W 3000 times, 13 nests", punctNests(3000, 13), tooLarge, "", 0},
      {"31 literals, \\W 3000 times, 12 nests", punctNests(3000, 12), nullptr,
       literals + std::string(3000, '.') + "!!!", kMaxInstructions},
      {"31 literals, \\W 13000 times", punctNests(13000, 0), nullptr,
       literals + std::string(13000, '.'), 65540},
      // 65403 bytes: 91 bytes of a set, then \W as 21770 alternatives
      // (1.0 to 1.4 s), and smaller ones.
      {"91 bytes or \\W, 21770 alternatives", wordOrWide(21770), tooLarge, "", 0},
      {"91 bytes or \\W, 10923 alternatives", wordOrWide(10923), tooLarge, "", 0},
      {"91 bytes or \\W, 10000 alternatives", wordOrWide(10000), nullptr, "!", 65540},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kvc::VariableFilter f(c.filter);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(f.ok()) << f.error();
      EXPECT_LE(f.programSize(), c.instructions);
      EXPECT_TRUE(f.matches(c.name.c_str()));
      EXPECT_FALSE(f.matches("r[1]"));
    } else {
      EXPECT_FALSE(f.ok());
      EXPECT_NE(f.error().find(c.refusal), std::string::npos) << f.error();
    }
  }
}

// The nest of repetitions on one item is bounded where it is written, also
// where no group closes after it (at the top of an expression).
TEST(VariableFilter, RepetitionNestAtTheTop) {
  std::string out;
  EXPECT_EQ(kvc::translateExtendedRegex("x" + std::string(1000, '?'), &out), nullptr);
  const char* refusal = kvc::translateExtendedRegex("x" + std::string(1001, '?'), &out);
  ASSERT_NE(refusal, nullptr);
  EXPECT_NE(std::string(refusal).find("nested more than 1000 deep"), std::string::npos);
  refusal = kvc::translateExtendedRegex("a)x" + std::string(1001, '?'), &out);
  ASSERT_NE(refusal, nullptr);
  EXPECT_NE(std::string(refusal).find("nested more than 1000 deep"), std::string::npos);
  const kvc::VariableFilter f("x" + std::string(1001, '?'));
  EXPECT_FALSE(f.ok());
  EXPECT_NE(f.error().find("nested more than 1000 deep"), std::string::npos) << f.error();
}

// Whole runs with the costliest filters: each program reports the filter
// refused for its matching budget, its byte classes or its size and writes
// every variable, as with any refused filter. What they cost is counted by
// the tests above (kMaxInstructions) and measured by bench/filter_bench.
TEST(VariableFilterRuns, CostliestFiltersAreRefusedWithTheirReason) {
#if !KVC_FILTER_BUDGET
  GTEST_SKIP() << "built with RE2's shared library, which has no hooks to watch its DFA";
#endif
  const char* const budget = "the filter needs more than 8 MiB to match these names";
  std::string high;
  for (int b = 0x80; b < 0x80 + 28; ++b) high += static_cast<char>(b);
  const struct {
    std::string filter;
    const char* reason;
  } filters[] = {
      {repeated("(.?){1000}", 140), budget},
      {repeated(".{0,1000}", 540), budget},
      {repeated("(.*)*", 50000), budget},
      {"(" + everyByteLiteral(254) + "|" + timesN("[^x]{1000}", 32) + ")",
       "the filter's byte sets are too costly to compile"},
      {"02468ACEGIKMOQSUWYacegikmoqsuwy" + timesN("\\W", 32000) +
           timesN("([[:punct:]]{0,1000})", 33),
       "the filter is too large"},
      {"(0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_" + high + "|" +
           timesN("\\W|", 21769) + "\\W)",
       "the filter is too large"},
  };
  for (const auto& [filter, reason] : filters) {
    SCOPED_TRACE(filter.substr(0, 60));
    for (size_t p = 0; p < namesPerProgram().size(); ++p) {
      const kvc::test::ProgramAndInit& program = kvc::test::kNinePrograms[p];
      SCOPED_TRACE(program.name);
      TempDir dir;
      dir.write("init.txt", initWith(program, "csv", filter));
      RunOptions o;
      o.workdir = dir.path();
      const RunResult r = kvc::test::runProgram(std::string(KVC_BINARY_DIR "/bin/") + program.name,
                                                {"-f", "init.txt", "-r", "out.csv"}, o);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("Failed to compile regular expression: ^(" + filter.substr(0, 100)),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(std::string("with error: ") + reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(". Defaulting to outputting all variables.\n"), std::string::npos)
          << r.err;
      const kvc::test::Csv csv = kvc::test::parseCsv(kvc::test::readFile(dir.file("out.csv")));
      ASSERT_FALSE(csv.names.empty());
      EXPECT_EQ(std::vector<std::string>(csv.names.begin() + 1, csv.names.end()),
                namesPerProgram()[p]);
    }
  }
}

// A filter ends at its first zero byte, as the text of an init file line
// always did.
TEST(VariableFilter, EndsAtAZeroByte) {
  const kvc::VariableFilter f(std::string("r\\[1\\]\0|.*", 11));
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f.pattern(), "^(r\\[1\\])$");
  EXPECT_TRUE(f.matches("r[1]"));
  EXPECT_FALSE(f.matches("r[2]"));
}

// Random filters over the characters of the names and every operator.
class FilterGenerator {
 public:
  explicit FilterGenerator(unsigned seed) : rng_(seed) {}

  std::string next() {
    // One in six is a soup of operator characters, the rest are built from
    // the grammar (mostly valid, with occasional slips).
    if (pick(6) == 0) {
      static const char soup[] = "()[]{}|*+?.^$\\-,:=0123ar]^x";
      std::string s;
      const int n = 1 + pick(10);
      for (int i = 0; i < n; ++i) s += soup[pick(sizeof soup - 1)];
      return s;
    }
    return alternation(0);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string alternation(int depth) {
    std::string s = branch(depth);
    const int more = pick(4) == 0 ? 1 + pick(2) : 0;
    for (int i = 0; i < more; ++i) s += "|" + branch(depth);
    return s;
  }

  std::string branch(int depth) {
    std::string s;
    const int n = pick(5);
    for (int i = 0; i < n; ++i) s += piece(depth);
    return s;
  }

  std::string piece(int depth) {
    std::string s = atom(depth);
    if (pick(3) == 0) s += repetition();
    if (pick(12) == 0) s += repetition();
    return s;
  }

  std::string repetition() {
    static const char* const ops[] = {"*", "+", "?", "{0}", "{1}", "{2}", "{,2}", "{1,}",
                                      "{0,2}", "{2,3}", "{,}", "{3,1}", "{", "{1", "{a}"};
    return ops[pick(sizeof ops / sizeof ops[0])];
  }

  std::string atom(int depth) {
    static const char literals[] = "r[]().,der_xyaABw1205'\" \x80\xe9\xab\xe9\xab\x98\xe3\x81\x95";
    switch (pick(12)) {
      case 0:
        return ".";
      case 1:
        return pick(2) ? "^" : "$";
      case 2:
      case 3:
        return depth < 3 ? "(" + alternation(depth + 1) + (pick(20) ? ")" : "") : "x";
      case 4:
      case 5:
        return bracket();
      case 6:
        return escape();
      default: {
        const char c = literals[pick(sizeof literals - 1)];
        // Literal operators escaped, mostly.
        if (std::strchr("[]().", c) != nullptr && pick(5) != 0) return std::string("\\") + c;
        return std::string(1, c);
      }
    }
  }

  std::string escape() {
    static const char escaped[] = ".[]()*+?{}|^$\\ntx0w1WsS`'bB<>-a\xe9";
    return std::string("\\") + escaped[pick(sizeof escaped - 1)];
  }

  std::string bracket() {
    static const char members[] = "abrxyz019]-^.\\[:=_ '\x80\xe9\xff";
    static const char* const classes[] = {"[:alpha:]", "[:digit:]", "[:punct:]", "[:space:]",
                                          "[:upper:]", "[:word:]",  "[.a.]",     "[=a=]",
                                          "[:alpha",   "[.-.]"};
    std::string s = "[";
    if (pick(3) == 0) s += "^";
    if (pick(8) == 0) s += "]";
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      if (pick(6) == 0) {
        s += classes[pick(sizeof classes / sizeof classes[0])];
      } else {
        s += members[pick(sizeof members - 1)];
        if (pick(4) == 0) {
          s += "-";
          s += members[pick(sizeof members - 1)];
        }
      }
    }
    if (pick(30) != 0) s += "]";
    return s;
  }

  std::mt19937 rng_;
};

// A line end in a name is an ordinary character, as POSIX has it without
// REG_NEWLINE. The C library's matcher lets an anchor inside the pattern
// match next to a line end that the match goes on to consume (with "a$.b"
// it matches "a", a line end and "b"); no model has such names.
TEST(VariableFilterAgainstCLibrary, LineEndIsAnOrdinaryCharacter) {
  const struct {
    const char* filter;
    const char* name;
    bool matches;
  } cases[] = {
      {"a.b", "a\nb", true},     {"a\nb", "a\nb", true},  {"a[^x]b", "a\nb", true},
      {"a[[:space:]]b", "a\nb", true}, {"a$.b", "a\nb", false}, {"a.^b", "a\nb", false},
      {"b", "a\nb", false},      {"a", "a\nb", false},    {".*", "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.filter) + " on " + shown(c.name));
    const kvc::VariableFilter f(c.filter);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f.matches(c.name), c.matches);
  }
}

bool hasAnchorCharacter(const std::string& filter) {
  return filter.find_first_of("^$`'") != std::string::npos;
}

TEST(VariableFilterAgainstCLibrary, GeneratedFilters) {
  std::vector<std::string> withoutLineEnds;
  for (const std::string& n : allNames())
    if (n.find('\n') == std::string::npos) withoutLineEnds.push_back(n);
  FilterGenerator gen(20110215);
  int agreed = 0, refusedByBoth = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string filter = gen.next();
    SCOPED_TRACE(shown(filter));
    const std::vector<std::string>& names = hasAnchorCharacter(filter) ? withoutLineEnds : allNames();
    const Outcome got = ours(filter, names);
    const Outcome ref = reference(filter, names);
    if (!ref.ok) {
      EXPECT_FALSE(got.ok) << "the C library refuses it: " << ref.error;
      ++refusedByBoth;
    } else if (!got.ok) {
      EXPECT_TRUE(unsupportedForm(got.error)) << "refused: " << got.error;
    } else {
      const std::string d = firstDifference(got, ref, names);
      EXPECT_EQ(d, "");
      if (d.empty()) ++agreed;
    }
  }
  // The generator reaches both sides: filters that select names and
  // filters that are refused.
  EXPECT_GT(agreed, 1500);
  EXPECT_GT(refusedByBoth, 200);
}

}  // namespace
