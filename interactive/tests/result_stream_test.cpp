// The results to the client GUI on a connection whose receiving end stops
// reading (4 KiB receive buffer): results go whole or not at all, the drops
// are said once and counted once, the stream goes on when the peer reads
// again, and a peer that takes nothing for 10 s on the stream's clock (a
// clock the test moves) has the connection closed. No test depends on how
// long anything takes: the stream's wait for room only bounds the sends.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "result_stream.h"

using namespace kvc::interactive;
using kvc::test::Link;
using kvc::test::moreThanBuffered;

namespace {

typedef ResultStream::Clock Clock;

// Result k as the transfer thread writes one (about 70 bytes).
std::string result(sim_int k) {
  return "result#" + std::to_string(k) + "#inertia1.phi=-0.416835:inertia1.w=0.909297#spring1.c=4#end";
}

const char* const kDropping = "Error: the client GUI takes no results; results are dropped until it reads again";
const std::string kClosed = "Error: the client GUI took no results for 10 s; the result connection is closed (";
const std::string kDroppedCount = "Error: results dropped because the client GUI did not take them: ";

// The lines a stream reports.
struct Reported {
  std::vector<std::string> lines;
  TextSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// More results than the connection holds while its peer reads nothing.
sim_int moreThanFits() { return static_cast<sim_int>(moreThanBuffered() / result(0).size() + 1000); }

// Offers results from *next on until one is dropped; the outcomes are
// appended to outcomes. False when none was dropped.
bool offerUntilDropped(ResultStream& stream, sim_int* next, std::vector<ResultStream::Outcome>* outcomes) {
  for (const sim_int end = *next + moreThanFits(); *next < end;) {
    outcomes->push_back(stream.send(result((*next)++)));
    if (outcomes->back() == ResultStream::kDropped) return true;
  }
  return false;
}

// Fills the connection until nothing can move in it any more: results
// offered until one is dropped, and again (at the same time of the stream's
// clock) once every byte sent has been acknowledged while some wait unsent,
// which holds only when the peer's window is closed. Bytes that were still
// on their way when the first result was dropped would otherwise count as
// taken by the peer later. False when no result was dropped.
// Waits until every byte sent on the link has been acknowledged while some
// wait unsent: the peer's window is closed and nothing moves any more.
void waitUntilNothingMoves(Link& link) {
  // A hang guard only: the kernel settles at once on a quiet machine.
  for (long looks = 0; looks < 6000000; ++looks) {
    const sim_int unsent = link.sender.unsentBytes();
    if (unsent > 0 && link.sender.unacknowledgedBytes() == unsent) return;
    std::this_thread::yield();
  }
}

bool fillUntilNothingMoves(Link& link, ResultStream& stream, sim_int* next,
                           std::vector<ResultStream::Outcome>* outcomes) {
  if (!offerUntilDropped(stream, next, outcomes)) return false;
  waitUntilNothingMoves(link);
  return offerUntilDropped(stream, next, outcomes);
}

// The lines that say results are being dropped: one when any result of the
// sequence was dropped, however many stalls there were.
std::vector<std::string> droppingLines(const std::vector<ResultStream::Outcome>& outcomes) {
  const bool any = std::find(outcomes.begin(), outcomes.end(), ResultStream::kDropped) != outcomes.end();
  return any ? std::vector<std::string>{kDropping} : std::vector<std::string>{};
}

// The received bytes cut into results: each must be one of result(k), k
// rising. The numbers received; a failure names the first piece that is not
// a whole result.
std::vector<sim_int> wholeResults(const std::string& got) {
  std::vector<sim_int> numbers;
  size_t at = 0;
  for (size_t end; (end = got.find("#end", at)) != std::string::npos; at = end + 4) {
    const std::string piece = got.substr(at, end + 4 - at);
    const sim_int k = std::atoi(piece.c_str() + 7);
    EXPECT_EQ(piece, result(k)) << "not a whole result at byte " << at;
    if (!numbers.empty()) {
      EXPECT_GT(k, numbers.back()) << "at byte " << at;
    }
    numbers.push_back(k);
  }
  EXPECT_EQ(got.substr(at), "") << "the bytes after the last whole result";
  return numbers;
}

// A stream that waits 200 ms for room, offered results until its peer,
// which reads nothing, has made it drop one.
class FilledStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(offerUntilDropped(stream, &next, &outcomes)) << "the connection never filled up";
  }
  Link link;
  Reported reported;
  ResultStream stream{link.sender, true, 200, reported.sink()};
  std::vector<ResultStream::Outcome> outcomes;
  sim_int next = 0;
};

// The peer stops reading until a result is dropped, then reads again: it
// gets whole results only, each result offered is either received or
// counted as dropped, the stream goes on, and the drops are said once
// (however often the peer falls behind again) and counted once at the end.
TEST_F(FilledStream, APeerThatStopsReadingLosesWholeResultsAndGetsTheRestAfterwards) {
  for (int k = 0; k < 5; ++k) outcomes.push_back(stream.send(result(next++)));
  EXPECT_EQ(reported.lines, std::vector<std::string>{kDropping});

  // The peer reads again, to the end of the connection.
  std::string got;
  std::thread reader([&] { got = link.readToEnd(); });
  sim_int sentAfter = 0;
  while (sentAfter < 200) {
    outcomes.push_back(stream.send(result(next++)));
    if (outcomes.back() == ResultStream::kSent) ++sentAfter;
  }
  stream.finish(60000);
  link.sender.close();
  reader.join();

  const std::vector<sim_int> received = wholeResults(got);
  std::vector<sim_int> expected;
  sim_int dropped = 0;
  for (sim_int k = 0; k < next; ++k) {
    if (outcomes[k] == ResultStream::kDropped) {
      ++dropped;
    } else {
      ASSERT_NE(outcomes[k], ResultStream::kNotSent) << k;
      expected.push_back(k);
    }
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(stream.dropped(), dropped);
  std::vector<std::string> want = droppingLines(outcomes);
  want.push_back(kDroppedCount + std::to_string(dropped));
  EXPECT_EQ(reported.lines, want);
}

// A peer that falls behind, catches up and falls behind again is told once
// that results are dropped; the count at the end holds both stalls.
TEST_F(FilledStream, APeerThatFallsBehindAgainIsToldOnce) {
  // The peer reads what has come until a result goes whole again (a hang
  // guard bounds the tries).
  bool sentAgain = false;
  for (long tries = 0; tries < 1000000 && !sentAgain; ++tries) {
    link.drain();
    outcomes.push_back(stream.send(result(next++)));
    sentAgain = outcomes.back() == ResultStream::kSent;
  }
  ASSERT_TRUE(sentAgain) << "no result went whole after the peer read again";
  ASSERT_TRUE(offerUntilDropped(stream, &next, &outcomes)) << "the connection never filled up again";
  stream.finish(0);
  const sim_int dropped = static_cast<sim_int>(std::count(outcomes.begin(), outcomes.end(), ResultStream::kDropped));
  EXPECT_GE(dropped, 2);
  EXPECT_EQ(reported.lines, (std::vector<std::string>{kDropping, kDroppedCount + std::to_string(dropped)}));
}

// The 10 s rule on the stream's own clock: a peer that takes nothing from
// the first result that found no room has the connection closed once the
// clock reaches 10 s, and not before; what it had taken are whole results,
// then the end of the connection. The close is one line that counts the
// results dropped; results after it are not sent and not counted.
struct StallCase {
  const char* name;
  std::vector<double> offersAt;  // seconds after the connection filled up
  bool closed;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallLimit : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallLimit, ClosesTheConnectionAfter10sWithoutAByteTaken) {
  const StallCase& c = GetParam();
  Link link;
  Reported reported;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  ResultStream stream(link.sender, true, 0, reported.sink(), [&now] { return now; });
  std::vector<ResultStream::Outcome> outcomes;
  sim_int next = 0;
  ASSERT_TRUE(fillUntilNothingMoves(link, stream, &next, &outcomes)) << "the connection never filled up";
  const Clock::time_point lastDrop = now;
  for (double at : c.offersAt) {
    now = lastDrop + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    outcomes.push_back(stream.send(result(next++)));
    EXPECT_EQ(outcomes.back(), ResultStream::kDropped) << at;
  }
  const sim_int dropped = static_cast<sim_int>(std::count(outcomes.begin(), outcomes.end(), ResultStream::kDropped));
  std::vector<std::string> want = droppingLines(outcomes);
  if (c.closed) {
    ASSERT_FALSE(stream.open());
    want.push_back(kClosed + std::to_string(dropped) + " results dropped)");
    EXPECT_EQ(stream.send(result(next++)), ResultStream::kNotSent);
    // The peer gets what went before the close, then the end.
    const std::vector<sim_int> received = wholeResults(link.readToEnd());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), 0);
  }
  EXPECT_EQ(stream.open(), !c.closed);
  stream.finish(0);
  if (!c.closed) want.push_back(kDroppedCount + std::to_string(dropped));
  EXPECT_EQ(stream.dropped(), dropped);
  EXPECT_EQ(reported.lines, want);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, StallLimit,
    ::testing::Values(StallCase{"just_short_of_10_s", {0, 5, 9.999}, false},
                      StallCase{"at_10_s", {0, 5, 9.999, 10}, true},
                      StallCase{"one_late_offer", {60}, true}),
    [](const ::testing::TestParamInfo<StallCase>& i) { return std::string(i.param.name); });

// A result longer than the connection holds while its peer reads nothing
// (the time 1, values up to moreThanBuffered() bytes): it is under way at
// once, and it can never go whole.
std::string longResult() {
  std::string values;
  for (sim_int k = 0; values.size() < moreThanBuffered(); ++k)
    values += (k > 0 ? ":x" : "x") + std::to_string(k) + "=0.5";
  return "result#1#" + values + "#end";
}

// A result under way when the connection is closed, by the 10 s rule or at
// the end of the stream, cannot go whole any more: the client GUI has only
// its start. That is named in a line of its own, with the bytes the peer
// got (which the peer then reads, to the end of the connection), and the
// result counts among those dropped. The peer reads nothing until then.
struct CutCase {
  const char* name;
  bool byTheStallLimit;  // else at the end of the stream
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutAtTheClose : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAtTheClose, TheResultUnderWayIsNamedAndCountedAsDropped) {
  Link link;
  Reported reported;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  ResultStream stream(link.sender, true, 0, reported.sink(), [&now] { return now; });
  ASSERT_EQ(stream.send(result(0)), ResultStream::kSent);
  const std::string cut = longResult();
  ASSERT_EQ(stream.send(cut), ResultStream::kUnderWay);
  std::vector<std::string> want;
  sim_int dropped = 1;
  if (GetParam().byTheStallLimit) {
    // Its rest waits while the peer takes nothing; the results after it
    // are dropped, and the clock reaches 10 s from the last byte taken.
    waitUntilNothingMoves(link);
    EXPECT_EQ(stream.send(result(2)), ResultStream::kDropped);
    now += std::chrono::seconds(10);
    EXPECT_EQ(stream.send(result(3)), ResultStream::kDropped);
    ASSERT_FALSE(stream.open());
    dropped += 2;
    want.push_back(kDropping);
  }
  stream.finish(0);
  link.sender.close();
  const std::string got = link.readToEnd();

  // The peer got result 0, then a start of the cut result, as many bytes
  // as the line says.
  ASSERT_GT(got.size(), result(0).size());
  const size_t went = got.size() - result(0).size();
  ASSERT_LT(went, cut.size());
  EXPECT_EQ(got, result(0) + cut.substr(0, went));
  want.push_back("Error: the result at time 1 to the client GUI was cut off after " + std::to_string(went) +
                 " of " + std::to_string(cut.size()) + " bytes; the client GUI has only its start");
  if (GetParam().byTheStallLimit)
    want.push_back(kClosed + std::to_string(dropped) + " results dropped)");
  else
    want.push_back(kDroppedCount + std::to_string(dropped));
  EXPECT_EQ(reported.lines, want);
  EXPECT_EQ(stream.dropped(), dropped);
}

INSTANTIATE_TEST_SUITE_P(Close, CutAtTheClose,
                         ::testing::Values(CutCase{"by_the_10_s_rule", true}, CutCase{"at_the_end", false}),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// A connection that was never made sends nothing and counts nothing; one
// whose peer has gone fails once with its line, and then sends nothing.
TEST(ResultStream, WithoutAConnectionNothingIsSentOrCounted) {
  Reported reported;
  Socket never;
  ResultStream unconnected(never, false, 0, reported.sink());
  EXPECT_EQ(unconnected.send(result(0)), ResultStream::kNotSent);
  unconnected.finish(0);
  EXPECT_TRUE(reported.lines.empty());

  Link link;
  ResultStream stream(link.sender, true, 0, reported.sink());
  EXPECT_EQ(stream.send(result(0)), ResultStream::kSent);
  link.closePeer();
  // The first send after the close may still be taken by the kernel; the
  // reset that answers it fails a later one.
  ResultStream::Outcome o = ResultStream::kSent;
  for (sim_int k = 1; k < 1000 && o == ResultStream::kSent; ++k) o = stream.send(result(k));
  EXPECT_EQ(o, ResultStream::kNotSent);
  EXPECT_FALSE(stream.open());
  ASSERT_EQ(reported.lines.size(), 1u);
  EXPECT_EQ(reported.lines[0].compare(0, 49, "Error: sending results to the client GUI failed ("), 0)
      << reported.lines[0];
  EXPECT_EQ(stream.send(result(1000)), ResultStream::kNotSent);
  stream.finish(0);
  EXPECT_EQ(reported.lines.size(), 1u);
}

}  // namespace
