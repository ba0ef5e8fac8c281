// Blocking IPv4 TCP socket over the POSIX calls.
#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kvc {
namespace interactive {

namespace {

// The most one recv call takes; the buffer lives on the stack at this size, so a longer stream
// arrives over several calls.
const size_t kReadSize = 4096;

// The IPv4 address of host: a dotted address directly, else the first
// IPv4 address the name resolves to; false when there is none.
bool resolve(const std::string& host, in_addr* address) {
  // inet_pton returns 1 only for a well-formed dotted address; a host name (result 0) goes on to
  // the resolver.
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // ai_family AF_INET limits the results to IPv4 entries, which is why the first one is read as a
  // sockaddr_in; later entries are not looked at.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  // The address was copied out above, so the list can be freed before returning.
  freeaddrinfo(found);
  return true;
}

}  // namespace

// The destructor closes the descriptor; copying is deleted, so no two objects hold the same
// descriptor.
Socket::~Socket() { close(); }

// strerror reads errno, so this must be called right after the failing call, before anything else
// can change it; for example "bind: Address already in use".
bool Socket::fail(const std::string& what) {
  lastError_ = what + ": " + std::strerror(errno);
  return false;
}

// Same as fail, but the reason goes in parentheses after a full sentence: "text (reason)".
bool Socket::failWithReason(const std::string& text) {
  lastError_ = text + " (" + std::strerror(errno) + ")";
  return false;
}

// An old descriptor is closed first, so a second create replaces it. SOCK_CLOEXEC keeps the
// descriptor out of programs started by exec.
bool Socket::open(sim_int type, const std::string& failure) {
  close();
  descriptor_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) return fail(failure);
  return true;
}

bool Socket::create() { return open(SOCK_STREAM, "Failed to create a TCP socket"); }

bool Socket::bind(sim_int port) {
  // Without a prior create this returns false and leaves lastError_ unchanged.
  if (descriptor_ < 0) return false;
  sim_int on = 1;
  // A failure of this option is not reported; bind below still reports its own failure.
  setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  // Only the loopback interface is bound, so only peers on this machine can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("bind");
  return true;
}

bool Socket::listen() {
  if (descriptor_ < 0) return false;
  if (::listen(descriptor_, 5) != 0) return fail("listen");
  return true;
}

bool Socket::accept(Socket& target) {
  if (descriptor_ < 0) return false;
  sim_int peer;
  do {
    // accept is retried after a signal interrupts it. SOCK_CLOEXEC is set on the new descriptor in
    // the same call.
    peer = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (peer < 0 && errno == EINTR);
  if (peer < 0) return fail("accept");
  // target's old descriptor is closed only once a peer was accepted, so a failed accept leaves
  // target unchanged.
  target.close();
  target.descriptor_ = peer;
  return true;
}

bool Socket::connect(const std::string& host, sim_int port, sim_int timeoutMilliseconds,
                     const std::function<bool()>& giveUp) {
  if (descriptor_ < 0) return false;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  // An unknown host sets a text of its own, without errno's reason.
  if (!resolve(host, &address.sin_addr)) {
    lastError_ = "Unknown host name: " + host + "!";
    return false;
  }
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  const std::string what = "connect to " + host + ":" + std::to_string(port);
  // A non-blocking connect bounded by poll: an unreachable host must not
  // hold the thread for minutes.
  const sim_int flags = fcntl(descriptor_, F_GETFL);
  // O_NONBLOCK makes connect return at once with EINPROGRESS. The old flags are kept so they can
  // be restored afterwards.
  fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
  sim_int rc = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  bool givenUp = false;
  // An immediate success (rc 0) or an immediate failure with another errno skips the wait.
  if (rc != 0 && errno == EINPROGRESS) {
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    pollfd p = {descriptor_, POLLOUT, 0};
    // Each pass waits one slice (the whole time without giveUp); every pass
    // either ends the loop or the time left shrinks, and giveUp is asked
    // between the slices.
    for (;;) {
      sim_int wait = -1;
      if (timeoutMilliseconds >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<sim_int>(left) : 0;
      }
      // Example: with a limit of 3000 and 2900 ms left, giveUp caps the slice at 20; with 7 ms
      // left the slice is 7. With limit -1 and no giveUp, the wait is -1, which waits forever.
      if (giveUp && (wait < 0 || wait > kGiveUpPollMilliseconds)) wait = kGiveUpPollMilliseconds;
      rc = poll(&p, 1, wait);
      // An interrupted poll goes round again and recomputes the time left.
      if (rc < 0 && errno == EINTR) continue;
      // rc > 0 means the socket is ready; rc < 0 with another errno is a poll failure. Both end
      // the loop.
      if (rc != 0) break;
      if (giveUp && giveUp()) {
        givenUp = true;
        break;
      }
      // Reached only after a slice timed out; once the deadline has passed the slice is 0, so this
      // check ends the loop.
      if (timeoutMilliseconds >= 0 && Clock::now() >= deadline) break;
    }
    if (givenUp) {
      rc = -1;
    } else if (rc == 0) {
      // Timed out: errno is set so that fail reports the usual timed-out reason.
      errno = ETIMEDOUT;
      rc = -1;
    } else if (rc > 0) {
      sim_int error = 0;
      socklen_t length = sizeof error;
      // POLLOUT only says that the connect finished; SO_ERROR tells whether it succeeded, for
      // example ECONNREFUSED.
      getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length);
      errno = error;
      rc = error == 0 ? 0 : -1;
    }
  }
  // Restored on every path, so later send and recv calls block as before.
  fcntl(descriptor_, F_SETFL, flags);
  if (givenUp) {
    // The attempt is abandoned: the half-made connection goes with the
    // socket.
    close();
    lastError_ = what + ": given up before the peer accepted the connection";
    return false;
  }
  // A poll failure leaves rc at -1 with poll's errno, which fail reports here.
  if (rc != 0) return fail(what);
  return true;
}

// A send timeout of 0 means no bound; it becomes -1, which is sendWithin's value for no limit.
bool Socket::send(const std::string& text) { return sendWithin(text, sendTimeout_ > 0 ? sendTimeout_ : -1); }

bool Socket::sendWithin(const std::string& text, sim_int timeoutMilliseconds, size_t* sentBytes, bool record) {
  size_t ignored = 0;
  // The count goes through one reference whether or not the caller asked for it.
  size_t& sent = sentBytes != nullptr ? *sentBytes : ignored;
  sent = 0;
  // Reset at the start, so sendTimedOut describes only this call.
  sendTimedOut_ = false;
  if (descriptor_ < 0) {
    lastError_ = "not connected";
    return false;
  }
  typedef std::chrono::steady_clock Clock;
  // A negative limit also yields a deadline, but it is read only when timeoutMilliseconds >= 0.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (sent < text.size()) {
    // The socket stays blocking for the other calls; this send only takes
    // what fits now.
    const ssize_t n = ::send(descriptor_, text.data() + sent, text.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT | (record ? MSG_EOR : 0));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Any failure other than a full buffer ends the send; sent keeps the bytes that went.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return fail("send");
    // No room: wait for some, within the time left.
    sim_int wait = -1;
    if (timeoutMilliseconds >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // With a limit of 0, the first full buffer ends here at once, after everything that fitted
      // has gone.
      if (left <= 0) {
        errno = ETIMEDOUT;
        sendTimedOut_ = true;
        return fail("send");
      }
      wait = static_cast<sim_int>(left);
    }
    pollfd p = {descriptor_, POLLOUT, 0};
    const sim_int rc = poll(&p, 1, wait);
    // Only a poll error ends the send. Any other result loops back to send, which reports a socket
    // error itself.
    if (rc < 0 && errno != EINTR) return fail("send");
    // Room, an error that the next send reports, or a wait cut short.
  }
  return true;
}

sim_int Socket::unacknowledgedBytes() const {
  sim_int queued = 0;
  // A closed socket and a failing ioctl both give 0.
  if (descriptor_ < 0 || ioctl(descriptor_, SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

sim_int Socket::unsentBytes() const {
  sim_int unsent = 0;
  // Same rule as unacknowledgedBytes: 0 when closed or when the ioctl fails.
  if (descriptor_ < 0 || ioctl(descriptor_, SIOCOUTQNSD, &unsent) != 0) return 0;
  return unsent;
}

sim_int Socket::recv(std::string& out) {
  out.clear();
  if (descriptor_ < 0) return -1;
  char buffer[kReadSize];
  ssize_t n;
  do {
    n = ::recv(descriptor_, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail("Error in Socket::recv");
    return -1;
  }
  // n == 0 (the peer closed) leaves out empty and returns 0.
  out.assign(buffer, static_cast<size_t>(n));
  return static_cast<sim_int>(n);
}

void Socket::setTimeout(sim_int option, sim_int milliseconds) {
  // A negative value is ignored. 0 gives a zero timeval, which the socket takes as no limit.
  if (descriptor_ < 0 || milliseconds < 0) return;
  timeval limit;
  limit.tv_sec = milliseconds / 1000;
  // Example: 2500 ms becomes 2 s and 500000 µs.
  limit.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(descriptor_, SOL_SOCKET, option, &limit, sizeof limit);
}

// Negative values are stored as 0, which means no bound.
void Socket::setSendTimeout(sim_int milliseconds) { sendTimeout_ = milliseconds > 0 ? milliseconds : 0; }

void Socket::setReceiveTimeout(sim_int milliseconds) { setTimeout(SO_RCVTIMEO, milliseconds); }

bool Socket::UDP_create() { return open(SOCK_DGRAM, "Failed to creat a UDP socket!"); }

bool Socket::UDP_send(const std::string& host, const std::string& text, sim_int port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  // The host is resolved before the socket is checked, so an unknown host is reported even without
  // a socket.
  if (!resolve(host, &address.sin_addr)) {
    lastError_ = "Socket::UDP_send: Unknown host address: " + host + "!";
    return false;
  }
  const std::string notSent = "Socket::UDP_send: Could not send data: " + text + "!";
  if (descriptor_ < 0) {
    lastError_ = notSent + " (no datagram socket)";
    return false;
  }
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ssize_t n;
  do {
    n = ::sendto(descriptor_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
  } while (n < 0 && errno == EINTR);
  // A datagram goes whole or not at all.
  if (n < 0 || static_cast<size_t>(n) != text.size()) return failWithReason(notSent);
  return true;
}

sim_int Socket::UDP_recv(std::string& out) {
  out.clear();
  const char* const failed = "Socket::UDP_recv: failed to receive data!";
  if (descriptor_ < 0) {
    lastError_ = std::string(failed) + " (no datagram socket)";
    return -1;
  }
  char buffer[kMaxDatagramBytes];
  sockaddr_in from;
  socklen_t length = sizeof from;
  ssize_t n;
  do {
    // MSG_TRUNC: the result is the datagram's whole length, also when it did
    // not fit.
    n = ::recvfrom(descriptor_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    failWithReason(failed);
    return -1;
  }
  // A longer datagram filled the buffer with its first 1024 bytes and the rest was discarded; for
  // example, a 1500-byte datagram returns -1 and out stays empty.
  if (n > kMaxDatagramBytes) {
    lastError_ = std::string(failed) + " (a datagram of " + std::to_string(n) + " bytes is longer than " +
                 std::to_string(kMaxDatagramBytes) + ")";
    return -1;
  }
  out.assign(buffer, static_cast<size_t>(n));
  return static_cast<sim_int>(n);
}

sim_int Socket::localPort() const {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (descriptor_ < 0 || getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  // The port comes back from network byte order; 0 when the socket is closed or getsockname fails.
  return ntohs(address.sin_port);
}

void Socket::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // Reset even after a failing close, so a second close (such as the destructor's) does nothing.
  descriptor_ = -1;
}

}  // namespace interactive
}  // namespace kvc
