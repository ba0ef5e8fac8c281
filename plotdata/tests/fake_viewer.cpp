// A stand-in for the plot viewer in tests (see fake_viewer.h).
#include "fake_viewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kvc {
namespace test {

namespace {

// Opens an IPv4 loopback listener on port, where 0 lets the kernel choose one. The port actually
// bound is read back with getsockname into *boundPort, so port 0 still yields a real number.
// Returns the descriptor, or -1 when socket, bind or listen fails; *boundPort is then left
// untouched.
int listenOn(int port, int* boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // SO_REUSEADDR lets a port that was just released, as by closedPort, be bound again while old
  // connections on it linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *boundPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// The thread starts only when the listener opened, so when listening() is false the destructor has
// nothing to join.
FakeViewer::FakeViewer(int port) {
  listenFd_ = listenOn(port, &port_);
  if (listenFd_ >= 0) thread_ = std::thread([this] { run(); });
}

// Setting stop_ before the join ends run within about one 20 ms poll timeout. The listener is
// closed only after the thread stops polling it.
FakeViewer::~FakeViewer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

// fds and index stay parallel: index[i] is the slot in data_ and closed_ for fds[i]. A slot
// outlives its connection, so k in bytes(k) numbers connections in accept order.
void FakeViewer::run() {
  std::vector<int> fds;  // open connections; index in data_ alongside
  std::vector<int> index;
  char buf[65536];
  while (!stop_) {
    std::vector<pollfd> p;
    p.push_back({listenFd_, POLLIN, 0});
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    // The 20 ms timeout bounds how long stop_ goes unseen; a timeout and a poll error both just
    // start the next round.
    if (poll(p.data(), p.size(), 20) <= 0) continue;
    // p[0] is always the listener and p[k] maps to fds[k - 1]. A connection accepted here joins
    // fds after p was built, so it is first polled in the next round.
    if (p[0].revents & POLLIN) {
      int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds.push_back(c);
        index.push_back(static_cast<int>(data_.size()));
        data_.emplace_back();
        closed_.push_back(false);
      }
    }
    for (size_t k = 1; k < p.size(); ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p[k].fd, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mutex_);
      int at = index[k - 1];
      // A read of 0 or -1, including one made on POLLHUP or POLLERR, counts as the peer closing.
      if (n > 0) {
        data_[at].append(buf, static_cast<size_t>(n));
      } else {
        closed_[at] = true;
        close(p[k].fd);
        // The entry is only marked here, because erasing it would shift fds against p during this
        // loop; the sweep below removes it.
        fds[k - 1] = -1;
      }
    }
    for (size_t k = 0; k < fds.size();) {
      if (fds[k] < 0) {
        fds.erase(fds.begin() + k);
        index.erase(index.begin() + k);
      } else {
        ++k;
      }
    }
  }
  for (int fd : fds) close(fd);
}

int FakeViewer::accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(data_.size());
}

int FakeViewer::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (bool c : closed_) n += c;
  return n;
}

// Checks every 5 ms, plus once more after the deadline, so a close right at the limit still
// counts.
bool FakeViewer::waitForClosed(int n, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (closed() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return closed() >= n;
}

bool FakeViewer::waitForFrames(int k, size_t n, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ok = false;
  while (true) {
    // Only whole frames count; a partly received last frame is left out.
    if (splitFrames(bytes(k), &ok).size() >= n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool FakeViewer::waitForBytes(int k, const std::string& text, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (bytes(k) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return bytes(k) == text;
}

std::string FakeViewer::bytes(int k) {
  std::lock_guard<std::mutex> lock(mutex_);
  return k >= 0 && k < static_cast<int>(data_.size()) ? data_[k] : std::string();
}

int closedPort() {
  int port = 0;
  int fd = listenOn(0, &port);
  if (fd >= 0) close(fd);
  return port;
}

bool portFree(int port) {
  int bound = 0;
  int fd = listenOn(port, &bound);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Example: 00 00 00 02 'a' 'b' 00 gives the one frame "ab" with ok false, since the single byte
// left is shorter than a length field.
std::vector<std::string> splitFrames(const std::string& bytes, bool* ok) {
  std::vector<std::string> frames;
  size_t at = 0;
  *ok = true;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      *ok = false;
      break;
    }
    uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u = (u << 8) | static_cast<unsigned char>(bytes[at + b]);
    int32_t length = static_cast<int32_t>(u);
    at += 4;
    if (length < 0 || bytes.size() - at < static_cast<size_t>(length)) {
      *ok = false;
      break;
    }
    frames.push_back(bytes.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  return frames;
}

// Assembles bytes big-endian. On short input it sets failed_ and jumps to the end, so every later
// read returns 0 and atEnd() holds.
uint64_t FrameReader::take(int bytes) {
  if (p_.size() - at_ < static_cast<size_t>(bytes)) {
    failed_ = true;
    at_ = p_.size();
    return 0;
  }
  uint64_t u = 0;
  for (int b = 0; b < bytes; ++b) u = (u << 8) | static_cast<unsigned char>(p_[at_ + b]);
  at_ += static_cast<size_t>(bytes);
  return u;
}

int32_t FrameReader::integer() { return static_cast<int32_t>(static_cast<uint32_t>(take(4))); }

double FrameReader::real() {
  uint64_t u = take(8);
  double v;
  // The big-endian integer holds the double's bits, which are copied into v unconverted.
  std::memcpy(&v, &u, sizeof v);
  return v;
}

std::u16string FrameReader::text(bool* isNull) {
  uint32_t count = static_cast<uint32_t>(take(4));
  // A count of 0xFFFFFFFF is Qt's null text; an empty non-null text has count 0.
  if (isNull) *isNull = count == 0xFFFFFFFFu;
  std::u16string s;
  if (count == 0xFFFFFFFFu) return s;
  // The count is in bytes, so an odd one cannot be whole UTF-16 units.
  if (count % 2 != 0) failed_ = true;
  for (uint32_t k = 0; k < count / 2 && !failed_; ++k) s.push_back(static_cast<char16_t>(take(2)));
  return s;
}

std::string FrameReader::latin1() {
  std::u16string s = text();
  std::string out;
  for (char16_t c : s) {
    // The unit is still pushed, truncated to a byte, so the result keeps the text's length.
    if (c > 0xFF) failed_ = true;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

FrameReader::Colour FrameReader::colour() {
  Colour c;
  // A colour takes 11 bytes: one form byte and five 16-bit values.
  c.form = static_cast<int8_t>(static_cast<uint8_t>(take(1)));
  c.alpha = static_cast<uint16_t>(take(2));
  c.red = static_cast<uint16_t>(take(2));
  c.green = static_cast<uint16_t>(take(2));
  c.blue = static_cast<uint16_t>(take(2));
  c.pad = static_cast<uint16_t>(take(2));
  return c;
}

}  // namespace test
}  // namespace kvc
