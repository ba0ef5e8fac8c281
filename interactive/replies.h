// The replies of the control server on their way to the control client:
// a bounded queue that the server thread fills and the control client
// thread empties onto its connection to the controlling peer.
//
// While the session runs every reply is sent in the order posted, each send
// bounded by a stall limit, so a peer that does not read its replies costs
// the control client that limit per reply and never holds the server. A
// reply goes whole or not at all: one that the peer took no byte of is
// given up on its own, but once a reply is cut off (part of it went, then
// the send gave up) the connection is closed, so that the peer never reads
// the bytes of a later reply glued to the cut one. When the session ends
// the queue is closed: the replies still in it (the reply to "shutdown"
// among them) go out as long as the connection takes them within a short
// flush time; the first one that it does not take ends the sending, and it
// and all after it are dropped with one report, as are replies that never
// had a connection to go to. So the end of a session never waits on a
// silent peer longer than the stall limit of the send under way plus the
// flush time.
#ifndef KVC_INTERACTIVE_REPLIES_H
#define KVC_INTERACTIVE_REPLIES_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "protocol.h"
#include "sim_int.h"
#include "socket.h"

namespace kvc {
namespace interactive {

class ReplyQueue {
 public:
  // Bounds of what waits for the control client; a reply beyond either is
  // dropped, and the first one dropped is reported.
  static constexpr size_t kMaxTexts = 10000;
  static constexpr size_t kMaxBytes = 32 * 1024 * 1024;

  // report receives the queue's error lines.
  explicit ReplyQueue(TextSink report) : report_(std::move(report)) {}
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Queues text behind the others; false when it is dropped (the queue is
  // closed or full).
  bool post(const std::string& text);
  // Takes the oldest text, waiting for one; false once the queue is closed
  // and empty. *closed tells whether the queue had been closed when the
  // text was taken.
  bool take(std::string* text, bool* closed);
  // Ends the session's replies: later posts are dropped, and the texts in
  // the queue have flushMilliseconds from now to go out.
  void close(sim_int flushMilliseconds);
  // What is left of the flush time (0 when it has passed or the queue is
  // open).
  sim_int flushMillisecondsLeft();
  // True once the queue is closed and its flush time has passed: nothing
  // waits for a reply connection any longer.
  bool flushTimeOver();
  // Empties the queue; the number of texts removed.
  sim_int dropAll();

 private:
  typedef std::chrono::steady_clock Clock;
  const TextSink report_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;  // under mutex_, as are the fields below
  size_t bytes_ = 0;
  bool closed_ = false;
  Clock::time_point flushDeadline_;
  bool overflowReported_ = false;
};

// What became of the replies that sendReplies took.
struct ReplyTally {
  sim_int sent = 0;     // sent whole
  sim_int failed = 0;   // sends that failed while the session ran, and a
                        // reply cut off at its end
  sim_int dropped = 0;  // not sent at the end of the session
  bool cut = false;     // a reply was cut off and the connection closed
                        // after it
};

// The control client's loop: takes every text of queue until it is closed
// and empty, and sends it on socket (connected false: the connection was
// never made, so no send can succeed). While the queue is open each send
// waits at most stallMilliseconds for room; a sent text prints "Message
// send: " and the text, a failed one "Fail to send" (print). A text cut off
// in the stream closes socket with one line to report; the texts after it
// fail as without a connection. Once the queue is closed each text is sent
// within what is left of the flush time; the first that is not sent ends the
// loop, and it and the rest of the queue are dropped (dropUnsentReplies) —
// except a text the peer took part of: that one is reported as cut off
// (and fails), and only the rest is dropped.
ReplyTally sendReplies(ReplyQueue& queue, Socket& socket, bool connected, sim_int stallMilliseconds,
                       const TextSink& print, const TextSink& report);

// Drops what is left in the queue at the end of the session, counting
// already texts that were taken but not sent, and names their number in one
// line to report (none when there are none). Returns the number.
sim_int dropUnsentReplies(ReplyQueue& queue, sim_int alreadyTaken, const TextSink& report);

}  // namespace interactive
}  // namespace kvc

#endif
