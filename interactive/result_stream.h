// The results of the transfer thread on their way to the client GUI: one
// connection, one result message after the other, each whole or not at all.
//
// A send waits a short while for room in the connection. A result that the
// client GUI takes no byte of within that wait is dropped whole; the first
// one dropped in the stream says so in one line, and the stream goes on with the next
// result as soon as the client GUI reads again. Each result is a record of
// its own in the connection's buffer, so one that finds room goes whole;
// should only its first bytes fit all the same (the system short of
// memory), the rest goes before anything else, so the client GUI never
// reads the bytes of two results mixed. A result longer than the
// connection takes at once (many variables, a small receive buffer) is
// under way in the same way. A client GUI that takes nothing
// for kStallLimitMilliseconds (10 s, the plot viewer's rule) while results
// wait for it has the connection closed, with one line that also gives the
// number of results dropped; otherwise that number is said once, in one
// line, when the stream ends (or fails). A result still under way when the
// connection is closed that way, or when the stream ends, can no longer go
// whole: the client GUI has only its start. It is named in a line of its
// own and counted as dropped.
#ifndef KVC_INTERACTIVE_RESULT_STREAM_H
#define KVC_INTERACTIVE_RESULT_STREAM_H

#include <chrono>
#include <functional>
#include <string>

#include "protocol.h"
#include "sim_int.h"
#include "socket.h"

namespace kvc {
namespace interactive {

class ResultStream {
 public:
  typedef std::chrono::steady_clock Clock;
  // The clock of the 10 s rule (the steady clock; a test may give its own).
  typedef std::function<Clock::time_point()> Now;
  static const sim_int kStallLimitMilliseconds = 10000;

  // socket is the connection to the client GUI (connected false: it was
  // never made, and nothing is sent); each send waits at most
  // waitMilliseconds for room; report receives the lines.
  ResultStream(Socket& socket, bool connected, sim_int waitMilliseconds, TextSink report,
               Now now = Clock::now);
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;

  // What became of a result: sent whole; under way (its first bytes went,
  // the rest goes before anything else); dropped whole; or not sent because
  // there is no connection (never made, failed, or closed by the 10 s rule).
  enum Outcome { kSent, kUnderWay, kDropped, kNotSent };
  Outcome send(const std::string& message);
  // The end of the stream: the rest of a result under way gets
  // flushMilliseconds to go (else it is named as cut off and counts as
  // dropped), and the number of dropped results is said, unless it was said
  // already or is 0.
  void finish(sim_int flushMilliseconds);

  sim_int dropped() const { return dropped_; }
  bool open() const { return open_; }

 private:
  enum Push { kWhole, kTimedOut, kFailed };
  // Sends text within the time left until deadline; *went: the bytes that
  // went. A failure of the connection closes the stream with its line.
  Push push(const std::string& text, Clock::time_point deadline, size_t* went);
  void dropOne();
  // The result under way is given up: its line, and counted as dropped.
  void cutUnderWay();
  // The stall began at since, unless one is counted already.
  void stalled(Clock::time_point since);
  // Closes the connection once the client GUI has taken nothing for the
  // stall limit.
  void closeWhenStalledTooLong();
  void close(const std::string& line);
  void reportDropped();

  Socket& socket_;
  bool open_;
  const sim_int waitMilliseconds_;
  const TextSink report_;
  const Now now_;
  std::string pending_;      // the rest of a result whose first bytes went
  std::string underWayTime_;  // that result's time, as its message gives it
  size_t underWayBytes_ = 0;  // and its length
  sim_int dropped_ = 0;
  bool dropping_ = false;    // a result was dropped (said once a stream)
  bool droppedSaid_ = false;
  bool stalled_ = false;     // the client GUI has taken nothing since stallSince_
  Clock::time_point stallSince_;
  sim_int queuedAtStall_ = 0;  // the connection's unacknowledged bytes then
};

}  // namespace interactive
}  // namespace kvc

#endif
