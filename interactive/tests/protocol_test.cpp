// The protocol texts: stream splitting, the message grammar, time values,
// addresses and ports, the transfer filter, parameter assignments and the
// result message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol.h"

using namespace kvc::interactive;
using namespace std::string_literals;

namespace {

// ---- Splitting the stream ------------------------------------------------------
TEST(MessageSplitter, SplitsJoinsAndSkipsLineEnds) {
  MessageSplitter s;
  std::string m;
  // The first read holds one whole message and the start of a second, so the second must not come
  // out until a later append supplies the missing "nd" of its end.
  s.append("start#1#end\r\npause#2#e");
  ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
  EXPECT_EQ(m, "start#1#end");
  EXPECT_EQ(s.next(&m), MessageSplitter::kNone);  // the second is not whole yet
  // The newline, space and tab before "stop" sit between messages and must be passed over, not
  // made the first bytes of the next message.
  s.append("nd\n \tstop#3#end");
  ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
  EXPECT_EQ(m, "pause#2#end");
  ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
  EXPECT_EQ(m, "stop#3#end");
  EXPECT_EQ(s.next(&m), MessageSplitter::kNone);
}

TEST(MessageSplitter, ALineWithoutEndIsAMessageOfItsOwn) {
  MessageSplitter s;
  std::string m;
  // Each newline closes a message even when no "#end" comes before it, so "start#end" and a bare
  // "#end" come out as texts of their own; whether they parse is left to the grammar.
  s.append("start#1\r\nstart#end\nchangetime#2#1\n#end");
  const char* expected[] = {"start#1", "start#end", "changetime#2#1", "#end"};
  for (const char* e : expected) {
    ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
    EXPECT_EQ(m, e);
  }
  EXPECT_EQ(s.next(&m), MessageSplitter::kNone);
}

// A zero byte spoils only the message it stands in; zero bytes between
// messages (C string terminators) are passed over.
TEST(MessageSplitter, AZeroByteEndsOnlyItsOwnMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  };
  // The "s" suffix makes each literal a std::string, so the embedded zero bytes stay in it;
  // adjacent literals are joined first and the suffix applies to the joined whole. In "inside a
  // message" the zero cuts "start#2" off, and "x#y#end" after it is dropped up to its end, so
  // "stop#3#end" is next.
  const Case cases[] = {
      {"after an end", "pause#1#end\0start#2#end"s, {"pause#1#end", "start#2#end"}},
      {"terminators", "start#1#end\0\0\0stop#2#end\0"s, {"start#1#end", "stop#2#end"}},
      {"inside a message", "pause#1#end" "start#2\0x#y#end" "stop#3#end"s,
       {"pause#1#end", "start#2", "stop#3#end"}},
      {"inside the end", "start#1#en\0d#end" "stop#2#end"s, {"start#1#en", "stop#2#end"}},
      {"inside a line", "sta\0rt#1\nstop#2#end"s, {"sta", "stop#2#end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageSplitter s;
    // All the bytes arrive in one append here; how reads are grouped is checked by the overlong
    // test below.
    s.append(c.bytes);
    std::string m;
    for (const std::string& e : c.messages) {
      ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
      EXPECT_EQ(m, e);
      // A cut text never passes the grammar.
      if (e.find("#end") == std::string::npos) {
        EXPECT_NE(parseMessageText(m).error, "");
      }
    }
    EXPECT_EQ(s.next(&m), MessageSplitter::kNone);
  }
}

// A message over the limit is dropped whole, up to and including its end,
// with one report, whatever the reads that bring its bytes; the message
// after it is read as usual. The limit counts the bytes before the end, so
// 65536 of them still make a message.
const size_t kLimit = MessageSplitter::kMaxMessageBytes;
// Recorded in place of a text whenever next() reports kTooLong, so one expected list can hold both
// kept messages and drops.
const char* const kTooLong = "<too long>";

struct OverlongCase {
  const char* name;
  std::string first;  // the message under test, end included
  bool dropped;
  size_t endAt;  // where its end begins
};

std::vector<OverlongCase> overlongCases() {
  // Grows in steps of five bytes until it reaches 72*1024 = 73728, ending at 73730 bytes; the
  // case's end then begins at 18 + 73730, 18 being the length of "changevalue#1#0.5#".
  std::string assignments;
  while (assignments.size() < 72 * 1024) assignments += "p1=1:";
  // Six bytes of "pause#" plus kLimit - 6 sevens put exactly kLimit bytes before "#end"; the
  // substr(1) case puts kLimit - 1 there. In "x_then_a_message", kLimit + 1 x's plus the 7 bytes
  // of "pause#4" put its end at kLimit + 8.
  const std::string longSequence(kLimit - 6, '7');  // "pause#" and these: the limit exactly
  const std::vector<OverlongCase> cases = {
      {"x_then_a_message", std::string(kLimit + 1, 'x') + "pause#4#end", true, kLimit + 8},
      {"changevalue_of_72_KB", "changevalue#1#0.5#" + assignments + "#end", true, 18 + assignments.size()},
      {"end_one_byte_past_the_limit", std::string(kLimit + 1, 'a') + "#end", true, kLimit + 1},
      {"line_without_end", std::string(kLimit + 10, 'x') + "\n", true, kLimit + 10},
      {"end_at_the_limit", "pause#" + longSequence + "#end", false, kLimit},
      {"end_one_byte_before_the_limit", "pause#" + longSequence.substr(1) + "#end", false, kLimit - 1},
  };
  // Checks the table against itself: endAt must point at the '#' of the end, or at the newline for
  // the line case, otherwise the test throws with the case name instead of cutting reads at the
  // wrong places.
  for (const OverlongCase& c : cases)
    if (c.first.compare(c.endAt, 1, c.first.back() == '\n' ? "\n" : "#") != 0) throw std::logic_error(c.name);
  return cases;
}

// Cut points of a grouping of bytes into reads, for a text whose first
// message's end begins at endAt and has length firstLength.
struct Grouping {
  const char* name;
  // Returns the inner cut points in ascending order; the test adds the total size as the last cut,
  // so an empty list means a single append.
  std::vector<size_t> (*cuts)(size_t size, size_t endAt, size_t firstLength);
};

// Cut points n, 2n, ... strictly below size; for size 10 and n 4 this gives {4, 8}, and none when
// n is at least size.
std::vector<size_t> everyN(size_t size, size_t n) {
  std::vector<size_t> cuts;
  for (size_t at = n; at < size; at += n) cuts.push_back(at);
  return cuts;
}

// The cuts fall where a splitter could lose track: right after the first message, right before or
// inside its end, at and one past the limit, and at regular read sizes down to single bytes.
const Grouping kGroupings[] = {
    {"one_write", [](size_t, size_t, size_t) { return std::vector<size_t>{}; }},
    {"two_writes_after_the_message", [](size_t, size_t, size_t first) { return std::vector<size_t>{first}; }},
    {"two_writes_before_its_end", [](size_t, size_t endAt, size_t) { return std::vector<size_t>{endAt}; }},
    {"split_at_the_limit", [](size_t, size_t, size_t) { return std::vector<size_t>{kLimit}; }},
    {"split_one_past_the_limit", [](size_t, size_t, size_t) { return std::vector<size_t>{kLimit + 1}; }},
    {"split_inside_its_end", [](size_t, size_t endAt, size_t) { return std::vector<size_t>{endAt + 1, endAt + 3}; }},
    {"reads_of_4096_bytes", [](size_t size, size_t, size_t) { return everyN(size, 4096); }},
    {"reads_of_7_bytes", [](size_t size, size_t, size_t) { return everyN(size, 7); }},
    {"byte_by_byte", [](size_t size, size_t, size_t) { return everyN(size, 1); }},
};

TEST(MessageSplitter, OverlongMessageIsDroppedWholeForEveryGrouping) {
  for (const OverlongCase& c : overlongCases()) {
    // A normal message follows each case, so every grouping also checks that the splitter resumes
    // after a drop.
    const std::string bytes = c.first + "stop#5#end";
    const std::vector<std::string> expected = {c.dropped ? std::string(kTooLong) : c.first, "stop#5#end"};
    for (const Grouping& g : kGroupings) {
      SCOPED_TRACE(std::string(c.name) + " in " + g.name);
      std::vector<size_t> cuts = g.cuts(bytes.size(), c.endAt, c.first.size());
      cuts.push_back(bytes.size());
      MessageSplitter s;
      std::vector<std::string> got;
      size_t from = 0;
      size_t mostHeld = 0;
      for (size_t cut : cuts) {
        s.append(bytes.substr(from, cut - from));
        from = cut;
        std::string m;
        // Drains every result after each read, so a report is counted once, wherever the read that
        // triggers it falls.
        for (MessageSplitter::Result r; (r = s.next(&m)) != MessageSplitter::kNone;)
          got.push_back(r == MessageSplitter::kTooLong ? kTooLong : m);
        // Measured after draining, so this is what the splitter keeps between reads.
        mostHeld = std::max(mostHeld, s.buffered());
      }
      EXPECT_EQ(got, expected);
      // After the last read and drain, no byte of either message may remain held.
      EXPECT_EQ(s.buffered(), 0u);
      // Nothing beyond the limit and one read is held.
      EXPECT_LE(mostHeld, kLimit + 4096);
    }
  }
}

// A stream that never ends its message is reported once and held no longer
// than the limit.
TEST(MessageSplitter, EndlessMessageIsReportedOnceAndNotHeld) {
  MessageSplitter s;
  std::string m;
  // Exactly kLimit bytes with no end yet: the message may still end right here, so nothing is
  // reported.
  s.append(std::string(kLimit, 'x'));
  EXPECT_EQ(s.next(&m), MessageSplitter::kNone);  // exactly the limit still waits
  // Now kLimit + 3 bytes; "#en" could still become the end that begins at the limit, so the
  // splitter keeps waiting.
  s.append("#en");
  EXPECT_EQ(s.next(&m), MessageSplitter::kNone);  // its end may begin at the limit
  // The "x" rules out any end beginning at the limit, so the one report comes now.
  s.append("x");
  EXPECT_EQ(s.next(&m), MessageSplitter::kTooLong);
  // Counts the report just seen; the loop below adds one only for each further kTooLong, since the
  // comparison adds 0 or 1.
  sim_int reports = 1;
  for (sim_int k = 0; k < 256; ++k) {
    s.append(std::string(4096, 'y'));
    for (MessageSplitter::Result r; (r = s.next(&m)) != MessageSplitter::kNone;) reports += r == MessageSplitter::kTooLong;
    // At most three bytes, the length of "#en", may be kept while the dropped message runs on,
    // however many bytes arrive.
    EXPECT_LE(s.buffered(), 3u);
  }
  // The end of the dropped message arrives split over two appends; after it, the space is skipped
  // and "start#1#end" is read normally.
  s.append("#e");
  s.append("nd start#1#end");
  ASSERT_EQ(s.next(&m), MessageSplitter::kMessage);
  EXPECT_EQ(m, "start#1#end");
  EXPECT_EQ(reports, 1);
}

// ---- Grammar -----------------------------------------------------------------------
struct GrammarCase {
  const char* text;
  // The other three fields are compared only when this is empty.
  const char* error;  // empty: parsed
  const char* operation;
  const char* sequence;
  const char* parameters;
};

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, TakesTheMessageApart) {
  const GrammarCase& c = GetParam();
  const ParsedMessage m = parseMessageText(c.text);
  EXPECT_EQ(m.error, c.error) << c.text;
  if (std::string(c.error).empty()) {
    EXPECT_EQ(m.operation, c.operation);
    EXPECT_EQ(m.sequence, c.sequence);
    EXPECT_EQ(m.parameters, c.parameters);
  }
}

// These texts are compared exactly, so any change to the parser's wording must be made here too.
const char* const kNoHash = "Error: Missing '#' symbol to separate tokens from end";
const char* const kNoEnd = "Error: Missing 'end' string at the end of the message";
const char* const kNoSeq = "Error: Sequence number is missing";

// The sequence is the token after the first '#'; everything between it and the final "#end" is
// kept unsplit as parameters, inner '#' included. The text must end in exactly "#end": a trailing
// newline or "END" fails, and an empty operation is accepted.
INSTANTIATE_TEST_SUITE_P(
    Messages, Grammar,
    ::testing::Values(GrammarCase{"start#1#end", "", "start", "1", ""},
                      GrammarCase{"changetime#7#2.5#end", "", "changetime", "7", "2.5"},
                      GrammarCase{"changevalue#5#0.5#spring1.c=8#end", "", "changevalue", "5",
                                  "0.5#spring1.c=8"},
                      GrammarCase{"changetime#2##end", "", "changetime", "2", ""},
                      GrammarCase{"setfilter#1#a:b#p#end", "", "setfilter", "1", "a:b#p"},
                      GrammarCase{"#1#end", "", "", "1", ""},
                      GrammarCase{"start", kNoHash, "", "", ""},
                      GrammarCase{"start#1", kNoEnd, "", "", ""},
                      GrammarCase{"start#1#end\n", kNoEnd, "", "", ""},
                      GrammarCase{"start#1#END", kNoEnd, "", "", ""},
                      GrammarCase{"start#end", kNoSeq, "", "", ""},
                      GrammarCase{"#end", kNoSeq, "", "", ""}));

// ---- Times, addresses, ports -----------------------------------------------------------
struct TimeCase {
  const char* text;
  bool ok;
  double value;
};

class TimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, IsANumberWhenWhollyConsumed) {
  const TimeCase& c = GetParam();
  // Starts at -42 so that a success that never wrote the time would show.
  double t = -42;
  EXPECT_EQ(parseTimeText(c.text, &t), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(t, c.value) << c.text;
  }
}

// An empty text is accepted as 0 and leading blanks are skipped, but a trailing blank, a comma or
// any other leftover byte fails. Overflow such as 1e400 is refused like nan and inf, while
// underflow such as 1e-400 is accepted as 0.
INSTANTIATE_TEST_SUITE_P(Texts, TimeText,
                         ::testing::Values(TimeCase{"0.5", true, 0.5}, TimeCase{"", true, 0.0},
                                           TimeCase{"  2", true, 2.0}, TimeCase{"1e-3", true, 1e-3},
                                           TimeCase{"-1", true, -1.0}, TimeCase{"abc", false, 0},
                                           TimeCase{"1.5x", false, 0}, TimeCase{"2 ", false, 0},
                                           TimeCase{"1,5", false, 0},
                                           // Not finite: no time and no value of a model.
                                           TimeCase{"nan", false, 0}, TimeCase{"-NAN", false, 0},
                                           TimeCase{"inf", false, 0}, TimeCase{"-infinity", false, 0},
                                           TimeCase{"1e400", false, 0}, TimeCase{"-1e309", false, 0},
                                           // The largest double, and one too small to hold, are
                                           // finite.
                                           TimeCase{"1.7976931348623157e308", true, 1.7976931348623157e308},
                                           TimeCase{"1e-400", true, 0.0}));

struct AddressCase {
  const char* text;
  const char* ip;
  sim_int port;
  std::vector<std::string> errors;
};

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, GivesIpAndPort) {
  const AddressCase& c = GetParam();
  std::vector<std::string> posted;
  // Collects every posted error text in order, so the test can check both their wording and their
  // count.
  TextSink post = [&](const std::string& e) { posted.push_back(e); };
  EXPECT_EQ(parseIP(c.text, post), c.ip);
  EXPECT_EQ(parsePort(c.text, post), c.port);
  EXPECT_EQ(posted, c.errors);
}

// The ip is the text before '#'. The port is read from its leading digits, so "12ab" gives 12 and
// " 4711" gives 4711; anything outside 1..65535, or with no digits, gives 0 without an error. Only
// a missing '#' posts errors, one from each function.
INSTANTIATE_TEST_SUITE_P(
    Texts, Address,
    ::testing::Values(
        AddressCase{"127.0.0.1#10500", "127.0.0.1", 10500, {}},
        AddressCase{"localhost# 4711", "localhost", 4711, {}},
        AddressCase{"127.0.0.1#12ab", "127.0.0.1", 12, {}},
        AddressCase{"127.0.0.1#abc", "127.0.0.1", 0, {}},
        AddressCase{"127.0.0.1#70000", "127.0.0.1", 0, {}},
        // Every TCP port 1..65535 is taken as it stands; one more is none.
        AddressCase{"127.0.0.1#1", "127.0.0.1", 1, {}},
        AddressCase{"127.0.0.1#65535", "127.0.0.1", 65535, {}},
        AddressCase{"127.0.0.1#065535", "127.0.0.1", 65535, {}},
        AddressCase{"127.0.0.1#65536", "127.0.0.1", 0, {}},
        AddressCase{"127.0.0.1#0", "127.0.0.1", 0, {}},
        AddressCase{"127.0.0.1#-5", "127.0.0.1", 0, {}},
        AddressCase{"127.0.0.1",
                    "",
                    0,
                    {"Error: Missing '#' symbol to separate ip from parameter",
                     "Error: Missing '#' symbol to separate port from parameter"}}));

// ---- Filter and assignments ------------------------------------------------------------
// A model of two states x, y, one algebraic z and two parameters p1, p2.
struct SmallModel {
  // Names and counts agree: two states, one algebraic and two parameters.
  SmallModel() {
    names.statesNames = {"x", "y"};
    names.stateDerivativesNames = {"der(x)", "der(y)"};
    names.algebraicsNames = {"z"};
    names.parametersNames = {"p1", "p2"};
    counts.nStates = 2;
    counts.nAlgebraic = 1;
    counts.nParameters = 2;
    // One slot per state and then per algebraic (x, y, z), and one per parameter; an empty string
    // means not selected, and a selected slot holds its name.
    filter.variablesNames.assign(3, "");
    filter.parametersNames.assign(2, "");
  }
  sdNames names;
  sdNumbers counts;
  sdNamesForTransfer filter;
};

struct FilterCase {
  const char* name;
  std::vector<std::string> texts;  // applied in order
  std::vector<std::string> variables;
  std::vector<std::string> parameters;
  std::vector<std::string> errors;  // posted, in order
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

// The results carry the Real states and algebraics of the variable list and
// the Real parameters of the parameter list; every other name is named in
// an error text of its own, and the names around it are still selected.
TEST_P(Filter, SelectsNamesWholeAndNamesWhatItCannotCarry) {
  const FilterCase& c = GetParam();
  SmallModel m;
  TextSink quiet = [](const std::string&) {};
  std::vector<std::string> posted;
  TextSink post = [&](const std::string& e) { posted.push_back(e); };
  // All texts go into the same filter one after another, so selections accumulate across texts;
  // only the first sink's texts are checked.
  for (const std::string& t : c.texts) parseNameTypes(t, m.names, m.counts, &m.filter, post, quiet);
  EXPECT_EQ(m.filter.variablesNames, c.variables);
  EXPECT_EQ(m.filter.parametersNames, c.parameters);
  EXPECT_EQ(posted, c.errors);
}

// Text before the first '#' lists variables and the rest lists parameters; with no '#', every name
// is a parameter. In "xx::#p#" the empty names are skipped silently and "p#" is taken as a single
// parameter name. Neither der(x) nor a parameter name is a variable here.
INSTANTIATE_TEST_SUITE_P(
    Texts, Filter,
    ::testing::Values(
        FilterCase{"variables_only", {"x:z#"}, {"x", "", "z"}, {"", ""}, {}},
        FilterCase{"without_hash_all_are_parameters", {"x:p2"}, {"", "", ""}, {"", "p2"}, {"Error: Parameter x not found"}},
        FilterCase{"parameter_only", {"#p1"}, {"", "", ""}, {"p1", ""}, {}},
        FilterCase{"both", {"y#p1:p2"}, {"", "y", ""}, {"p1", "p2"}, {}},
        // A name selected before is carried: no error the second time.
        FilterCase{"grows_and_repeats_once", {"x#", "x:y#", "#p1", "x#p1"}, {"x", "y", ""}, {"p1", ""}, {}},
        // Empty names select nothing, without a text; the rest after the
        // first "#" is one parameter list.
        FilterCase{"unknown_prefix_and_empty_names",
                   {"xx::#p#"},
                   {"", "", ""},
                   {"", ""},
                   {"Error: Variable xx not found", "Error: Parameter p# not found"}},
        FilterCase{"parameter_name_in_variables", {"p1#"}, {"", "", ""}, {"", ""}, {"Error: Variable p1 not found"}},
        FilterCase{"state_derivative", {"der(x)#"}, {"", "", ""}, {"", ""}, {"Error: Variable der(x) not found"}},
        FilterCase{"names_around_unknown_ones_are_selected",
                   {"x:nosuch:z:X#q:p2:der(y)"},
                   {"x", "", "z"},
                   {"", "p2"},
                   {"Error: Variable nosuch not found", "Error: Variable X not found", "Error: Parameter q not found",
                    "Error: Parameter der(y) not found"}}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

struct AssignCase {
  const char* name;
  char kind;
  const char* list;
  double p1, p2, x;
  std::vector<std::string> errors;
};

class Assign : public ::testing::TestWithParam<AssignCase> {};

TEST_P(Assign, WritesValuesAndPostsErrors) {
  const AssignCase& c = GetParam();
  SmallModel m;
  ssd r;
  r.allocate(2, 1, 2);
  // Every parameter and state starts at 1, so a value that an assignment did not touch reads as 1
  // in the expected columns.
  r.parameters = {1, 1};
  r.states = {1, 1};
  std::vector<std::string> posted;
  TextSink post = [&](const std::string& e) { posted.push_back(e); };
  TextSink quiet = [](const std::string&) {};
  // The kind selects the table: 'p' assigns parameters and 's' assigns states, so "x=7" works only
  // with 's'.
  parseAssignments(&r, c.kind, c.list, m.names, m.counts, post, quiet);
  EXPECT_EQ(r.parameters[0], c.p1);
  EXPECT_EQ(r.parameters[1], c.p2);
  EXPECT_EQ(r.states[0], c.x);
  EXPECT_EQ(posted, c.errors);
}

// Pairs are separated by ':' and each is handled on its own: a bad pair posts one error and later
// pairs are still set. An empty value after '=' sets 0, as an empty time text does.
INSTANTIATE_TEST_SUITE_P(
    Lists, Assign,
    ::testing::Values(
        AssignCase{"two", 'p', "p1=2:p2=-3.5", 2, -3.5, 1, {}},
        AssignCase{"bad_value_goes_on", 'p', "p1=2:p2=abc", 2, 1, 1, {"Error: The value is not a valid double value"}},
        AssignCase{"missing_equals", 'p', "p1", 1, 1, 1, {"Error: Missing '=' between name and value"}},
        AssignCase{"empty_value_is_zero", 'p', "p1=", 0, 1, 1, {}},
        AssignCase{"unknown_name", 'p', "q=1:p2=4", 1, 4, 1, {"Error: Parameter q not found"}},
        AssignCase{"state_kind", 's', "x=7", 1, 1, 7, {}},
        AssignCase{"state_name_as_parameter", 'p', "x=7", 1, 1, 1, {"Error: Parameter x not found"}},
        // A value that is not finite is refused; the next one is set.
        AssignCase{"values_not_finite",
                   'p',
                   "p1=nan:p1=inf:p1=-1e400:p2=5",
                   1,
                   5,
                   1,
                   {"Error: The value is not a valid double value", "Error: The value is not a valid double value",
                    "Error: The value is not a valid double value"}}),
    [](const ::testing::TestParamInfo<AssignCase>& i) { return std::string(i.param.name); });

// ---- Result message ------------------------------------------------------------------
struct ResultCase {
  const char* name;
  double time;
  double x, y, z, p1;
  const char* filterText;
  const char* expected;
};

class ResultMessage : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultMessage, WritesSixSignificantDigits) {
  const ResultCase& c = GetParam();
  SmallModel m;
  TextSink quiet = [](const std::string&) {};
  // Builds the selection from the filter text exactly as the Filter cases do, with every posted
  // text ignored.
  parseNameTypes(c.filterText, m.names, m.counts, &m.filter, quiet, quiet);
  ssd r;
  r.allocate(2, 1, 2);
  r.forTimeStep = c.time;
  r.states = {c.x, c.y};
  // Derivatives hold 99 so that any derivative leaking into the message would break the expected
  // text.
  r.statesDerivatives = {99, 99};  // never sent
  r.algebraics = {c.z};
  // p2 is 5 but is never selected, so it must not appear.
  r.parameters = {c.p1, 5};
  EXPECT_EQ(createResultMessageWithNames(r, m.filter, m.counts), c.expected);
}

// The layout is result#time#variables#parameters#end, with selected names joined by ':' in slot
// order; an empty list leaves its field empty. For the tiny step, 1000 * 2.220446049250313e-16 =
// 2.220446e-13 is written as "2.22045e-13", and 123456789 as "1.23457e+08".
INSTANTIATE_TEST_SUITE_P(
    Messages, ResultMessage,
    ::testing::Values(
        ResultCase{"state_and_parameter", 0.1, 0.998334166, 0, 0, 2, "x#p1",
                   "result#0.1#x=0.998334#p1=2#end"},
        ResultCase{"empty_filter", 0.25, 1, 2, 3, 4, "", "result#0.25###end"},
        ResultCase{"parameter_without_variables", 0.1, 1, 2, 3, 2, "#p1", "result#0.1##p1=2#end"},
        ResultCase{"algebraic_only", 1, 1, 2, 3, 4, "z#", "result#1#z=3##end"},
        ResultCase{"state_and_algebraic_joined", 1, 1.0 / 3, 2, 1e6, 4, "x:z#",
                   "result#1#x=0.333333:z=1e+06##end"},
        ResultCase{"first_tiny_step", 1000.0 * 2.220446049250313e-16, -0.0001, 123456789, 0, 4, "x:y#",
                   "result#2.22045e-13#x=-0.0001:y=1.23457e+08##end"},
        ResultCase{"small_values_in_exponent_form", 1e-5, 0.00012345, 0, 0, 4, "x#",
                   "result#1e-05#x=0.00012345##end"}),
    [](const ::testing::TestParamInfo<ResultCase>& i) { return std::string(i.param.name); });

// Six significant digits, as a default std::ostream writes them: 123456.7 rounds to "123457", but
// 1234567 needs seven digits and so takes exponent form. Exponent form is also used below 1e-4,
// which is why 1e-05 gets it and 0.00012345 does not.
TEST(FormatNumber, FollowsTheStreamDefault) {
  EXPECT_EQ(formatNumber(2.220446049250313e-13), "2.22045e-13");
  EXPECT_EQ(formatNumber(0.5), "0.5");
  EXPECT_EQ(formatNumber(-1), "-1");
  EXPECT_EQ(formatNumber(123456.7), "123457");
  EXPECT_EQ(formatNumber(1234567), "1.23457e+06");
}

}  // namespace
