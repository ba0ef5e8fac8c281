// Replies of the control server and the control client's sending loop.
#include "replies.h"

namespace kvc {
namespace interactive {

bool ReplyQueue::post(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return false;
  if (texts_.size() >= kMaxTexts || text.size() > kMaxBytes - bytes_) {
    if (!overflowReported_)
      report_("Error: more than " + std::to_string(kMaxTexts) + " replies or " + std::to_string(kMaxBytes) +
              " bytes wait for the control client; further replies are dropped");
    overflowReported_ = true;
    return false;
  }
  texts_.push_back(text);
  bytes_ += text.size();
  ready_.notify_one();
  return true;
}

bool ReplyQueue::take(std::string* text, bool* closed) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !texts_.empty(); });
  *closed = closed_;
  if (texts_.empty()) return false;
  text->swap(texts_.front());
  texts_.pop_front();
  bytes_ -= text->size();
  return true;
}

void ReplyQueue::close(sim_int flushMilliseconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  closed_ = true;
  flushDeadline_ = Clock::now() + std::chrono::milliseconds(flushMilliseconds > 0 ? flushMilliseconds : 0);
  ready_.notify_all();
}

sim_int ReplyQueue::flushMillisecondsLeft() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!closed_) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(flushDeadline_ - Clock::now()).count();
  return left > 0 ? static_cast<sim_int>(left) : 0;
}

bool ReplyQueue::flushTimeOver() {
  std::lock_guard<std::mutex> hold(mutex_);
  return closed_ && Clock::now() >= flushDeadline_;
}

sim_int ReplyQueue::dropAll() {
  std::lock_guard<std::mutex> hold(mutex_);
  const sim_int n = static_cast<sim_int>(texts_.size());
  texts_.clear();
  bytes_ = 0;
  return n;
}

sim_int dropUnsentReplies(ReplyQueue& queue, sim_int alreadyTaken, const TextSink& report) {
  const sim_int dropped = alreadyTaken + queue.dropAll();
  if (dropped > 0)
    report("Error: unsent replies to the control client dropped at the end of the session: " +
           std::to_string(dropped));
  return dropped;
}

ReplyTally sendReplies(ReplyQueue& queue, Socket& socket, bool connected, sim_int stallMilliseconds,
                       const TextSink& print, const TextSink& report) {
  ReplyTally tally;
  std::string text;
  bool closed = false;
  while (queue.take(&text, &closed)) {
    const sim_int limit = closed ? queue.flushMillisecondsLeft() : stallMilliseconds;
    size_t went = 0;
    if (connected && socket.sendWithin(text, limit, &went)) {
      ++tally.sent;
      print("Message send: " + text);
      continue;
    }
    if (connected && went > 0) {
      // The peer has the first bytes of this reply and could not tell where
      // a later one began: nothing more goes on this connection. Said so
      // also when the session has ended: the peer took part of this reply.
      report("Error: a reply to the control client was cut off after " + std::to_string(went) + " of " +
             std::to_string(text.size()) + " bytes (" + socket.lastError() +
             "); the reply connection is closed and later replies are not sent");
      socket.close();
      connected = false;
      tally.cut = true;
    } else if (closed) {
      // The session has ended and the peer takes no more: no further send
      // is tried, and the connection is closed after the loop.
      tally.dropped = dropUnsentReplies(queue, 1, report);
      break;
    }
    ++tally.failed;
    print("Fail to send");
    if (closed) {
      // The replies after a reply cut at the end are dropped.
      tally.dropped = dropUnsentReplies(queue, 0, report);
      break;
    }
  }
  return tally;
}

}  // namespace interactive
}  // namespace kvc
