// The results to the client GUI: whole results, dropped whole while the
// client GUI takes none, and the 10 s rule.
#include "result_stream.h"

#include <utility>

namespace kvc {
namespace interactive {

namespace {

// The time of a result message ("result#" time "#" ...), or "?".
std::string timeOf(const std::string& message) {
  const std::string head = "result#";
  const size_t end = message.find('#', head.size());
  if (message.compare(0, head.size(), head) != 0 || end == std::string::npos) return "?";
  return message.substr(head.size(), end - head.size());
}

}  // namespace

ResultStream::ResultStream(Socket& socket, bool connected, sim_int waitMilliseconds, TextSink report, Now now)
    : socket_(socket),
      open_(connected),
      waitMilliseconds_(waitMilliseconds > 0 ? waitMilliseconds : 0),
      report_(std::move(report)),
      now_(std::move(now)) {}

ResultStream::Push ResultStream::push(const std::string& text, Clock::time_point deadline, size_t* went) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Each result a record of its own: one that finds room goes whole.
  if (socket_.sendWithin(text, left > 0 ? static_cast<sim_int>(left) : 0, went, true)) return kWhole;
  if (*went > 0) stalled_ = false;  // the client GUI took bytes
  if (socket_.sendTimedOut()) return kTimedOut;
  close("Error: sending results to the client GUI failed (" + socket_.lastError() + "); results are not sent");
  return kFailed;
}

ResultStream::Outcome ResultStream::send(const std::string& message) {
  if (!open_) return kNotSent;
  const Clock::time_point began = now_();
  // Bytes of the connection acknowledged since the stall began: the client
  // GUI took something meanwhile.
  if (stalled_ && socket_.unacknowledgedBytes() < queuedAtStall_) stalled_ = false;
  // The wait for room, for the rest of a result under way and this one
  // together.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds_);
  size_t went = 0;
  if (!pending_.empty()) {
    const Push p = push(pending_, deadline, &went);
    if (p == kFailed) return kNotSent;
    pending_.erase(0, went);
    if (p == kTimedOut) {
      // The result under way still waits: this one cannot go before it.
      dropOne();
      stalled(began);
      closeWhenStalledTooLong();
      return kDropped;
    }
  }
  const Push p = push(message, deadline, &went);
  if (p == kFailed) return kNotSent;
  if (p == kWhole) {
    stalled_ = false;
    return kSent;
  }
  if (went > 0) {
    // Its first bytes are in the connection: the rest goes first next time.
    pending_ = message.substr(went);
    underWayBytes_ = message.size();
    underWayTime_ = timeOf(message);
    stalled(now_());
    return kUnderWay;
  }
  dropOne();
  stalled(began);
  closeWhenStalledTooLong();
  return kDropped;
}

void ResultStream::dropOne() {
  ++dropped_;
  // Said once a stream: a client GUI that keeps falling behind adds to the
  // count, not to the log.
  if (!dropping_)
    report_("Error: the client GUI takes no results; results are dropped until it reads again");
  dropping_ = true;
}

void ResultStream::stalled(Clock::time_point since) {
  if (stalled_) return;
  stalled_ = true;
  stallSince_ = since;
  queuedAtStall_ = socket_.unacknowledgedBytes();
}

void ResultStream::closeWhenStalledTooLong() {
  if (!stalled_ || now_() - stallSince_ < std::chrono::milliseconds(kStallLimitMilliseconds)) return;
  cutUnderWay();
  // One line, with the count of the results dropped.
  droppedSaid_ = true;
  close("Error: the client GUI took no results for 10 s; the result connection is closed (" +
        std::to_string(dropped_) + " results dropped)");
}

void ResultStream::close(const std::string& line) {
  report_(line);
  reportDropped();
  socket_.close();
  open_ = false;
}

void ResultStream::cutUnderWay() {
  if (pending_.empty()) return;
  const size_t went = underWayBytes_ - pending_.size();
  report_("Error: the result at time " + underWayTime_ + " to the client GUI was cut off after " +
          std::to_string(went) + " of " + std::to_string(underWayBytes_) +
          " bytes; the client GUI has only its start");
  ++dropped_;
  pending_.clear();
}

void ResultStream::reportDropped() {
  if (droppedSaid_ || dropped_ == 0) return;
  droppedSaid_ = true;
  report_("Error: results dropped because the client GUI did not take them: " + std::to_string(dropped_));
}

void ResultStream::finish(sim_int flushMilliseconds) {
  if (open_ && !pending_.empty()) {
    size_t went = 0;
    const Push p = push(pending_, Clock::now() + std::chrono::milliseconds(flushMilliseconds), &went);
    pending_.erase(0, went);
    if (p == kTimedOut) cutUnderWay();
    pending_.clear();
  }
  reportDropped();
}

}  // namespace interactive
}  // namespace kvc
