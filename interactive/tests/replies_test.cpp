// The replies to the controlling peer: the bounds of the queue, the send
// that a peer reading nothing holds no longer than its limit, the connect
// that a full accept queue holds no longer than its caller wants, a reply
// stream that never goes on after a cut-off reply, and the end of a
// session, which sends what the peer takes and drops the rest with one
// report instead of trying every reply in turn.
//
// A "silent" peer is a connection on 127.0.0.1 whose receiving end never
// reads and has a small fixed receive buffer; the texts sent to it exceed
// every buffer the system can give the sending end (its largest send buffer,
// read from /proc, plus 1 MiB), so that some of them cannot go out whatever
// the machine. No test depends on how long anything takes: the limits only
// bound the waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "loopback.h"
#include "replies.h"
#include "socket.h"

using namespace kvc::interactive;
using kvc::test::Link;
using kvc::test::moreThanBuffered;

namespace {

// ---- The send --------------------------------------------------------------------
TEST(SocketSend, ALimitedSendEndsWhenThePeerTakesNoMore) {
  Link link;
  const std::string big(moreThanBuffered(), 'x');
  // What fits goes at once even with no time to wait.
  EXPECT_TRUE(link.sender.sendWithin("done#1#end", 0)) << link.sender.lastError();
  // The peer reads nothing: the send gives up at its limit.
  EXPECT_FALSE(link.sender.sendWithin(big, 20));
  EXPECT_EQ(link.sender.lastError(), "send: Connection timed out");
  EXPECT_FALSE(link.sender.sendWithin("done#2#end", 0));
  // The peer reads again: the bytes that went first come first.
  const std::string got = link.drain();
  EXPECT_EQ(got.substr(0, 11), "done#1#endx");
}

TEST(SocketSend, ASendWithoutLimitWaitsForAReadingPeer) {
  Link link;
  const std::string big(moreThanBuffered(), 'y');
  std::string got;
  std::thread reader([&] { got = link.readToEnd(); });
  EXPECT_TRUE(link.sender.sendWithin(big, -1)) << link.sender.lastError();
  link.sender.close();
  reader.join();
  EXPECT_EQ(got.size(), big.size());
}

TEST(SocketSend, FailsAtOnceWithoutAConnectionOrAfterThePeerClosed) {
  Socket none;
  EXPECT_FALSE(none.sendWithin("x", 1000));
  EXPECT_EQ(none.lastError(), "not connected");
  Link link;
  link.closePeer();
  // The first bytes may still be taken before the peer's reset arrives; the
  // send after them fails with the broken connection, not at the limit.
  bool failed = false;
  for (sim_int k = 0; k < 100 && !failed; ++k) failed = !link.sender.sendWithin("done#1#end", 60000);
  EXPECT_TRUE(failed);
  EXPECT_NE(link.sender.lastError(), "send: Connection timed out");
}

// ---- The connect -----------------------------------------------------------------
struct ConnectCase {
  const char* name;
  sim_int giveUpAtAsk;  // 0: never; -1: no giveUp given
  sim_int timeoutMilliseconds;
  const char* reason;  // the end of lastError()
};

class SocketConnect : public ::testing::TestWithParam<ConnectCase> {};

// A peer whose accept queue is full never answers the connection: the
// attempt ends when the caller gives up (asked between waits, however long
// the time limit) or at the time limit, and the socket is then not
// connected. Without the ask a limit of ten minutes would hold the test.
TEST_P(SocketConnect, ToAFullAcceptQueueEndsWhenTheCallerGivesUp) {
  const ConnectCase& c = GetParam();
  kvc::test::FullAcceptQueue full;
  sim_int asked = 0;
  std::function<bool()> giveUp;
  if (c.giveUpAtAsk >= 0) giveUp = [&] { return ++asked == c.giveUpAtAsk; };
  Socket socket;
  ASSERT_TRUE(socket.create());
  EXPECT_FALSE(socket.connect("127.0.0.1", full.port(), c.timeoutMilliseconds, giveUp));
  const std::string error = socket.lastError();
  const std::string reason = c.reason;
  ASSERT_GE(error.size(), reason.size()) << error;
  EXPECT_EQ(error.substr(error.size() - reason.size()), reason) << error;
  EXPECT_EQ(error.rfind("connect to 127.0.0.1:" + std::to_string(full.port()) + ": ", 0), 0u) << error;
  if (c.giveUpAtAsk > 0) {
    EXPECT_EQ(asked, c.giveUpAtAsk);
  }
  EXPECT_FALSE(socket.sendWithin("done#1#end", 0));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocketConnect,
    ::testing::Values(
        ConnectCase{"given_up_at_the_third_ask", 3, 600000, "given up before the peer accepted the connection"},
        ConnectCase{"given_up_without_time_limit", 2, -1, "given up before the peer accepted the connection"},
        ConnectCase{"time_limit_while_asked", 0, 50, "Connection timed out"},
        ConnectCase{"time_limit_without_asking", -1, 50, "Connection timed out"}),
    [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

TEST(SocketConnect, AListeningPeerIsConnectedWhileTheCallerWaits) {
  Socket listener;
  ASSERT_TRUE(listener.create() && listener.bind(0) && listener.listen()) << listener.lastError();
  Socket socket;
  ASSERT_TRUE(socket.create());
  EXPECT_TRUE(socket.connect("127.0.0.1", listener.localPort(), 600000, [] { return false; }))
      << socket.lastError();
  Socket accepted;
  ASSERT_TRUE(listener.accept(accepted)) << listener.lastError();
  EXPECT_TRUE(socket.sendWithin("done#1#end", 60000)) << socket.lastError();
  std::string got;
  EXPECT_EQ(accepted.recv(got), 10);
  EXPECT_EQ(got, "done#1#end");
}

// ---- The queue -------------------------------------------------------------------
TEST(ReplyQueue, BoundsTextsAndBytesAndReportsTheFirstDropOnly) {
  struct Case {
    const char* name;
    size_t textBytes;
    size_t fits;  // texts of that size the queue takes
  };
  const Case cases[] = {
      {"many_small_replies", 10, ReplyQueue::kMaxTexts},
      {"large_replies", 1u << 20, ReplyQueue::kMaxBytes >> 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reports;
    ReplyQueue queue([&](const std::string& line) { reports.push_back(line); });
    const std::string text(c.textBytes, 'r');
    for (size_t k = 0; k < c.fits; ++k) ASSERT_TRUE(queue.post(text)) << k;
    EXPECT_FALSE(queue.post(text));
    EXPECT_FALSE(queue.post("done#1#end"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Error: more than 10000 replies or 33554432 bytes wait for the control client; "
                          "further replies are dropped");
    // A taken text makes room again.
    std::string taken;
    bool closed = true;
    ASSERT_TRUE(queue.take(&taken, &closed));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(queue.post(text));
    // A closed queue takes nothing and hands out what it holds.
    queue.close(0);
    EXPECT_FALSE(queue.post("done#2#end"));
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_TRUE(queue.take(&taken, &closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(queue.dropAll(), static_cast<sim_int>(c.fits) - 1);
    EXPECT_FALSE(queue.take(&taken, &closed));
  }
}

// ---- Sending until the session ends -----------------------------------------------
// The lines sendReplies prints and reports, with a wait for a printed line.
struct Lines {
  void print(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    printed.push_back(line);
    changed.notify_all();
  }
  void report(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    reported.push_back(line);
  }
  TextSink printer() {
    return [this](const std::string& l) { print(l); };
  }
  TextSink reporter() {
    return [this](const std::string& l) { report(l); };
  }
  void waitForPrinted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return printed.size() >= count; });
  }
  // Waits until lines starting with one of the prefixes have been printed
  // count times in all.
  void waitForPrinted(const std::vector<std::string>& prefixes, sim_int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] {
      sim_int n = 0;
      for (const std::string& l : printed)
        for (const std::string& p : prefixes) n += l.compare(0, p.size(), p) == 0;
      return n >= count;
    });
  }
  sim_int count(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(mutex);
    sim_int n = 0;
    for (const std::string& l : printed) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> printed;
  std::vector<std::string> reported;
};

std::string dropReport(sim_int dropped) {
  return "Error: unsent replies to the control client dropped at the end of the session: " + std::to_string(dropped);
}

// The lines reported when sending ends: the line of a reply cut off (when
// one was), then the one line of the drop (when replies were dropped).
void expectCutThenDropReports(const ReplyTally& t, std::vector<std::string> reported) {
  if (t.cut) {
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0].rfind("Error: a reply to the control client was cut off after ", 0), 0u) << reported[0];
    reported.erase(reported.begin());
  }
  if (t.dropped > 0) {
    EXPECT_EQ(reported, std::vector<std::string>{dropReport(t.dropped)});
  } else {
    EXPECT_TRUE(reported.empty());
  }
}

enum PeerKind { kReading, kSilent, kGone, kNeverConnected };

struct EndCase {
  const char* name;
  PeerKind peer;
  bool bigReplies;  // more than the connection holds in all
};

class SessionEnd : public ::testing::TestWithParam<EndCase> {};

// The queue is closed when sending starts, as at the end of a session with
// replies left: a peer that reads gets them all, in order; one that does not
// gets what the connection takes, and the rest is dropped with one report
// and no further send (a reply that went in part, when the connection
// filled up or the peer had gone in its middle, is reported as cut off and
// not counted as dropped).
TEST_P(SessionEnd, SendsWhatThePeerTakesAndDropsTheRestWithOneReport) {
  const EndCase& c = GetParam();
  Link link;
  if (c.peer == kGone) link.closePeer();
  Lines lines;
  ReplyQueue queue(lines.reporter());
  const size_t each = c.bigReplies ? 65536 : 10;
  const sim_int n = c.bigReplies ? static_cast<sim_int>(moreThanBuffered() / each + 2) : 50;
  std::string all;
  for (sim_int k = 0; k < n; ++k) {
    std::string text = "done#" + std::to_string(k) + "#end";
    text.resize(std::max(each, text.size()), '.');
    ASSERT_TRUE(queue.post(text));
    all += text;
  }
  // The flush time only bounds a wait; the reading peer never needs it.
  queue.close(c.peer == kReading ? 60000 : 20);
  std::string got;
  std::thread reader;
  if (c.peer == kReading) reader = std::thread([&] { got = link.readToEnd(); });
  const ReplyTally t = sendReplies(queue, link.sender, c.peer != kNeverConnected, 60000, lines.printer(),
                                   lines.reporter());
  link.sender.close();
  if (reader.joinable()) reader.join();

  EXPECT_EQ(t.failed, t.cut ? 1 : 0);
  EXPECT_EQ(lines.count("Fail to send"), t.failed);
  EXPECT_EQ(t.sent + t.failed + t.dropped, n);
  EXPECT_EQ(lines.count("Message send: "), t.sent);
  if (c.peer == kReading) {
    EXPECT_EQ(t.sent, n);
    EXPECT_EQ(got, all);
    EXPECT_TRUE(lines.reported.empty());
  } else {
    EXPECT_GE(t.failed + t.dropped, 1);
    expectCutThenDropReports(t, lines.reported);
  }
  if (c.peer == kNeverConnected) {
    EXPECT_EQ(t.dropped, n);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, SessionEnd,
                         ::testing::Values(EndCase{"reading_small", kReading, false},
                                           EndCase{"reading_big", kReading, true},
                                           EndCase{"silent", kSilent, true},
                                           EndCase{"gone", kGone, true},
                                           EndCase{"never_connected", kNeverConnected, false}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// Once the queue is closed a send waits only for what is left of the flush
// time, whatever the stall limit of the running session: here a day, so
// that a send still bounded by it would hold the loop far beyond the test's
// hang guard of 60 s (then the peer is closed, which ends the send).
class FlushTime : public ::testing::TestWithParam<sim_int> {};

TEST_P(FlushTime, BoundsTheSendsAfterTheEndNotTheStallLimit) {
  const sim_int flushMilliseconds = GetParam();
  const sim_int aDay = 24 * 3600 * 1000;
  Link link;
  Lines lines;
  ReplyQueue queue(lines.reporter());
  const std::string text(65536, 'r');
  const sim_int n = static_cast<sim_int>(moreThanBuffered() / text.size() + 2);
  for (sim_int k = 0; k < n; ++k) ASSERT_TRUE(queue.post(text));
  queue.close(flushMilliseconds);
  std::promise<ReplyTally> tally;
  std::future<ReplyTally> done = tally.get_future();
  std::thread client(
      [&] { tally.set_value(sendReplies(queue, link.sender, true, aDay, lines.printer(), lines.reporter())); });
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) link.closePeer();
  client.join();
  ASSERT_TRUE(ended) << "the end of the session waited for the stall limit";
  const ReplyTally t = done.get();
  EXPECT_GE(t.failed + t.dropped, 1);
  EXPECT_EQ(t.failed, t.cut ? 1 : 0);
  EXPECT_EQ(t.sent + t.failed + t.dropped, n);
  expectCutThenDropReports(t, lines.reported);
}

INSTANTIATE_TEST_SUITE_P(Left, FlushTime, ::testing::Values(0, 20),
                         [](const ::testing::TestParamInfo<sim_int>& i) {
                           return std::to_string(i.param) + "_ms";
                         });

// While the session runs, a reply that the peer does not take within the
// stall limit fails on its own ("Fail to send") and the next one is tried
// (or fails at once after a cut-off reply closed the connection); the end
// of the session then drops what is left with one report.
TEST(SessionReplies, FailuresWhileRunningAreEachPrintedAndTheEndDropsTheRest) {
  Link link;
  Lines lines;
  ReplyQueue queue(lines.reporter());
  ReplyTally t;
  std::thread client([&] { t = sendReplies(queue, link.sender, true, 5, lines.printer(), lines.reporter()); });
  // Enough beyond what the connection holds that texts are normally left
  // when the session ends; how many is up to the scheduler.
  const std::string text(65536, 'r');
  const sim_int n = static_cast<sim_int>(moreThanBuffered() / text.size() + 200);
  for (sim_int k = 0; k < n; ++k) ASSERT_TRUE(queue.post(text));
  // Two failures: the loop went on after the first.
  std::unique_lock<std::mutex> lock(lines.mutex);
  lines.changed.wait(lock, [&] {
    sim_int failures = 0;
    for (const std::string& l : lines.printed) failures += l == "Fail to send";
    return failures >= 2;
  });
  lock.unlock();
  queue.close(0);
  client.join();
  EXPECT_GE(t.failed, 2);
  EXPECT_EQ(t.sent + t.failed + t.dropped, n);
  EXPECT_EQ(lines.count("Fail to send"), t.failed);
  EXPECT_EQ(lines.count("Message send: "), t.sent);
  // A reply cut off on the way (as one of 64 KiB mostly is) is reported
  // once, before the drop at the end.
  expectCutThenDropReports(t, lines.reported);
}

// ---- A reply goes whole or not at all -----------------------------------------------
// Reply k of a test: "done#k#", dots, "#end", size bytes in all.
std::string numberedReply(sim_int k, size_t size) {
  std::string text = "done#" + std::to_string(k) + "#";
  text.resize(std::max(size, text.size() + 4) - 4, '.');
  return text + "#end";
}

std::string cutReport(size_t went, size_t of) {
  return "Error: a reply to the control client was cut off after " + std::to_string(went) + " of " +
         std::to_string(of) + " bytes (send: Connection timed out); the reply connection is closed and later "
         "replies are not sent";
}

// A reply of which the peer took part before the send gave up is never
// followed by more bytes: the connection is closed, with one report, and
// the replies after it fail as without a connection. Here the peer reads
// nothing while the replies are sent: one short reply, one longer than the
// connection holds (so that it is cut for sure), one short one.
TEST(ReplyStream, ACutOffReplyClosesTheConnection) {
  Link link;
  Lines lines;
  ReplyQueue queue(lines.reporter());
  const std::string first = numberedReply(1, 10), huge = numberedReply(2, moreThanBuffered()),
                    third = numberedReply(3, 10);
  for (const std::string* text : {&first, &huge, &third}) ASSERT_TRUE(queue.post(*text));
  ReplyTally t;
  std::thread client([&] { t = sendReplies(queue, link.sender, true, 20, lines.printer(), lines.reporter()); });
  lines.waitForPrinted({"Message send: ", "Fail to send"}, 3);
  queue.close(0);
  client.join();
  EXPECT_FALSE(link.sender.isOpen());
  link.sender.close();
  const std::string got = link.readToEnd();
  EXPECT_EQ(t.sent, 1);
  EXPECT_EQ(t.failed, 2);
  EXPECT_EQ(t.dropped, 0);
  EXPECT_TRUE(t.cut);
  EXPECT_EQ(lines.count("Fail to send"), 2);
  // The stream: the first reply whole, then the part of the second that
  // went, then its end.
  ASSERT_GT(got.size(), first.size());
  ASSERT_LT(got.size(), first.size() + huge.size());
  EXPECT_EQ(got, (first + huge).substr(0, got.size()));
  EXPECT_EQ(lines.reported, std::vector<std::string>{cutReport(got.size() - first.size(), huge.size())});
}

// A reply that the peer took part of when the session ends is reported by
// the line of a cut-off reply (with the bytes that went), fails, and is not
// counted among the dropped ones; the replies after it are. The peer reads
// nothing; the queue is closed with no flush time left, so each send takes
// only what the connection holds at once: all of a short reply, part of
// one longer than the connection holds.
TEST(ReplyStream, AReplyCutAtTheEndIsReportedAsCutNotAsDropped) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // of the replies, 0 for the long one
    sim_int sent, dropped;
  };
  const Case cases[] = {
      {"cut_first_then_one_dropped", {0, 10}, 0, 1},
      {"one_sent_then_cut_last", {10, 0}, 1, 0},
      {"one_sent_cut_two_dropped", {10, 0, 10, 10}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    Lines lines;
    ReplyQueue queue(lines.reporter());
    std::vector<std::string> texts;
    for (size_t size : c.sizes) {
      texts.push_back(numberedReply(static_cast<sim_int>(texts.size()), size != 0 ? size : moreThanBuffered()));
      ASSERT_TRUE(queue.post(texts.back()));
    }
    queue.close(0);
    const ReplyTally t = sendReplies(queue, link.sender, true, 60000, lines.printer(), lines.reporter());
    EXPECT_FALSE(link.sender.isOpen());
    link.sender.close();
    const std::string got = link.readToEnd();
    EXPECT_EQ(t.sent, c.sent);
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.dropped, c.dropped);
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(lines.count("Fail to send"), 1);
    EXPECT_EQ(lines.count("Message send: "), c.sent);
    // The whole replies before the long one, then the part of it that went.
    std::string whole;
    for (sim_int k = 0; k < c.sent; ++k) whole += texts[k];
    const std::string& cut = texts[c.sent];
    ASSERT_GT(got.size(), whole.size());
    ASSERT_LT(got.size(), whole.size() + cut.size());
    EXPECT_EQ(got, (whole + cut).substr(0, got.size()));
    std::vector<std::string> want = {"Error: a reply to the control client was cut off after " +
                                     std::to_string(got.size() - whole.size()) + " of " +
                                     std::to_string(cut.size()) +
                                     " bytes (send: Connection timed out); the reply connection is closed and "
                                     "later replies are not sent"};
    if (c.dropped > 0) want.push_back(dropReport(c.dropped));
    EXPECT_EQ(lines.reported, want);
  }
}

// The peer of the issue: it reads, pauses until a send has given up, then
// reads on. Every reply it gets is whole and in order; a cut one can only
// be the last bytes before the connection ends. (Whether the reply that
// gave up had gone in part depends on where the send buffer filled up; the
// test before this one makes sure of a cut.)
TEST(ReplyStream, APeerThatPausesReadingGetsWholeRepliesOnly) {
  Link link;
  Lines lines;
  ReplyQueue queue(lines.reporter());
  const size_t size = 8192;
  const sim_int n = static_cast<sim_int>(moreThanBuffered() / size + 100);
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t r; got.size() < size && (r = ::recv(link.peer, buffer, sizeof buffer, 0)) > 0;)
      got.append(buffer, static_cast<size_t>(r));
    lines.waitForPrinted({"Fail to send"}, 1);
    got += link.readToEnd();
  });
  ReplyTally t;
  std::thread client([&] { t = sendReplies(queue, link.sender, true, 5, lines.printer(), lines.reporter()); });
  for (sim_int k = 0; k < n; ++k) ASSERT_TRUE(queue.post(numberedReply(k, size)));
  lines.waitForPrinted({"Message send: ", "Fail to send"}, n);
  queue.close(0);
  client.join();
  link.sender.close();
  reader.join();
  EXPECT_GE(t.failed, 1);
  EXPECT_EQ(t.sent + t.failed, n);
  // Whole replies in order, each one that was sent.
  sim_int whole = 0;
  sim_int next = 0;
  size_t at = 0;
  for (size_t end; (end = got.find("#end", at)) != std::string::npos; at = end + 4) {
    const std::string piece = got.substr(at, end + 4 - at);
    ASSERT_EQ(piece.compare(0, 5, "done#"), 0) << "at byte " << at;
    const sim_int k = std::atoi(piece.c_str() + 5);
    ASSERT_GE(k, next) << "at byte " << at;
    ASSERT_EQ(piece, numberedReply(k, size)) << "reply " << k << " at byte " << at << " is not whole";
    next = k + 1;
    ++whole;
  }
  EXPECT_EQ(whole, t.sent);
  // At most the start of one more reply, and only when one was cut.
  const std::string rest = got.substr(at);
  EXPECT_EQ(!rest.empty(), t.cut);
  if (t.cut) {
    EXPECT_EQ(rest, numberedReply(std::atoi(rest.c_str() + 5), size).substr(0, rest.size()));
    EXPECT_EQ(lines.reported.size(), 1u);
  } else {
    EXPECT_TRUE(lines.reported.empty());
  }
}

}  // namespace
