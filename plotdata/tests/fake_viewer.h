// A stand-in for the plot viewer in tests: listens on the IPv4 loopback
// address, accepts any number of connections, and keeps every byte each
// connection sent. Helpers split the bytes into frames (a 32-bit big-endian
// length, then the payload) and read the payload's Qt data-stream elements.
#ifndef KVC_FAKE_VIEWER_H
#define KVC_FAKE_VIEWER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvc {
namespace test {

class FakeViewer {
 public:
  // port 0: any free port. The listener is open when the constructor returns
  // (see listening()).
  explicit FakeViewer(int port = 0);
  ~FakeViewer();
  FakeViewer(const FakeViewer&) = delete;
  FakeViewer& operator=(const FakeViewer&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }

  // Connections accepted so far, and how many of them the peer has closed.
  int accepted();
  int closed();
  // The waits' time limits are hang guards, far above what a correct run
  // needs on a loaded machine.
  // Waits until at least n connections were closed by the peer.
  bool waitForClosed(int n, int timeoutMs = 60000);
  // Waits until connection k has sent at least n complete frames (for a
  // connection that stays open).
  bool waitForFrames(int k, size_t n, int timeoutMs = 60000);
  // Waits until the bytes connection k sent are exactly text.
  bool waitForBytes(int k, const std::string& text, int timeoutMs = 60000);
  // Everything connection k sent so far.
  std::string bytes(int k);

 private:
  void run();

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> data_;
  std::vector<bool> closed_;
  std::thread thread_;
};

// A loopback port on which nobody listened a moment ago (bound once, then
// released): for a listener of the test's own, such as a viewer stand-in.
// A port that must stay without a listener is a ReservedPort (loopback.h).
int closedPort();
// True when nobody listens on the loopback port and it can be bound.
bool portFree(int port);

// Splits a stream into frame payloads. ok is false when the bytes do not
// end on a frame boundary or a length is negative.
std::vector<std::string> splitFrames(const std::string& bytes, bool* ok);

// Reads the elements of one payload.
class FrameReader {
 public:
  explicit FrameReader(const std::string& payload) : p_(payload) {}
  bool atEnd() const { return at_ == p_.size(); }
  bool failed() const { return failed_; }
  int32_t integer();
  double real();
  // A text as its UTF-16 code units; null texts give isNull.
  std::u16string text(bool* isNull = nullptr);
  // A text whose code units are all below 256, as those bytes (Latin-1).
  std::string latin1();
  // A colour: its form (1 = RGB) as a signed byte, then five 16-bit values.
  struct Colour {
    int form;
    uint16_t alpha, red, green, blue, pad;
  };
  Colour colour();

 private:
  uint64_t take(int bytes);
  const std::string& p_;
  size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace test
}  // namespace kvc

#endif
