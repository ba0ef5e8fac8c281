// Test support for black-box runs of the interactive road (the program is
// started with kvc::test::BackgroundProgram of run_program.h): a controlling
// peer that listens for replies and results on
// ephemeral ports of 127.0.0.1 and talks to the program's control server.
// Every wait has a time limit, a hang guard only: 60 s by default, far
// above what a correct run needs on a loaded machine. Header-only; POSIX.
#ifndef KVC_INTERACTIVE_TESTS_TEST_PEER_H
#define KVC_INTERACTIVE_TESTS_TEST_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "run_program.h"

namespace kvc {
namespace test {

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The queues of the far end of fd's connection on 127.0.0.1 as
// /proc/net/tcp lists them: bytes it has not had acknowledged or not yet
// sent (tx) and bytes it has received but not read (rx). False when the
// connection is not listed.
inline bool farEndQueues(int fd, unsigned long* tx, unsigned long* rx) {
  sockaddr_in mine{}, theirs{};
  socklen_t n = sizeof mine, m = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &m) != 0)
    return false;
  // The far end: local address theirs, remote address mine.
  char key[64];
  std::snprintf(key, sizeof key, " 0100007F:%04X 0100007F:%04X ", ntohs(theirs.sin_port), ntohs(mine.sin_port));
  for (const std::string& line : splitLines(readFile("/proc/net/tcp"))) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    // "st tx_queue:rx_queue" follow the two addresses.
    char* end = nullptr;
    std::strtoul(line.c_str() + at + std::strlen(key), &end, 16);
    *tx = std::strtoul(end, &end, 16);
    *rx = *end == ':' ? std::strtoul(end + 1, nullptr, 16) : 1;
    return true;
  }
  return false;
}

// Reads everything one accepted connection sends into a text, in a thread.
class Receiver {
 public:
  Receiver() { fd_ = listenEphemeral(&port_); thread_ = std::thread([this] { run(); }); }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // The receive buffer of the connection still to come (a fixed size: the
  // kernel does not grow it).
  void setReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  // Stops reading (held true) until reading is resumed (held false).
  void holdReading(bool held) { held_ = held; }
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  bool closed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return closed_;
  }
  // Waits up to seconds until ready(text, closed) holds; true when it did.
  template <class Ready>
  bool waitFor(double seconds, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return ready(text_, closed_); });
  }

  // Waits up to seconds until every byte the program has written to this
  // connection is in text(): the program's end has nothing unacknowledged
  // or unsent and this end nothing unread. True when that held (also for a
  // connection that has ended or never came).
  bool waitDrained(double seconds = 60) {
    return waitUntil(seconds, [&] {
      std::lock_guard<std::mutex> hold(mutex_);
      if (connection_ < 0) return true;
      int unread = -1;
      unsigned long tx = 1, rx = 1;
      return ioctl(connection_, FIONREAD, &unread) == 0 && unread == 0 && farEndQueues(connection_, &tx, &rx) &&
             tx == 0;
    });
  }

 private:
  void run() {
    char buffer[65536];
    bool ended = false;
    while (!stop_) {
      if (ended || (held_ && connection_ >= 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p = {connection_ < 0 ? fd_ : connection_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      if (connection_ < 0) {
        connection_ = accept(fd_, nullptr, nullptr);
        continue;
      }
      // Read under the lock, so that a reader of text() who finds nothing
      // left in the connection finds all of it in text().
      ssize_t n = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n > 0) {
        text_.append(buffer, static_cast<size_t>(n));
      } else {
        closed_ = true;
        close(connection_);
        connection_ = -1;
        ended = true;
      }
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool closed_ = false;
  int connection_ = -1;  // the accepted connection (-1 before and after)
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
};

// A listening socket on 127.0.0.1 whose connection is never accepted nor
// read: the program's sends to it stop once a small receive buffer (4 KiB,
// fixed) and the program's own send buffer are full.
class SilentListener {
 public:
  SilentListener() {
    fd_ = listenEphemeral(&port_);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SilentListener() { close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether the socket listening on port of 127.0.0.1 (or of any address)
// is one of the process pid's. A port taken from freePort() is free only
// until someone binds it: another test's program may have taken it first,
// and a connection to it then reaches that program instead of ours.
inline bool listenerOwnedBy(pid_t pid, int port) {
  std::string inode;
  for (const std::string& line : splitLines(readFile("/proc/net/tcp"))) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    char number[16], local[64], remote[64], state[8], queues[64], timer[64], retransmits[16];
    unsigned long uid = 0, timeout = 0, node = 0;
    if (std::sscanf(line.c_str(), " %15s %63s %63s %7s %63s %63s %15s %lu %lu %lu", number, local, remote, state, queues,
                    timer, retransmits, &uid, &timeout, &node) != 10)
      continue;
    const char* colon = std::strchr(local, ':');
    if (colon != nullptr && std::strcmp(state, "0A") == 0 && std::strtol(colon + 1, nullptr, 16) == port)
      inode = "socket:[" + std::to_string(node) + "]";
  }
  if (inode.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd) {
    char target[128];
    const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == inode) return true;
  }
  return false;
}

// The controlling peer: reply and result receivers, and the connection to
// the program's control server.
class Peer {
 public:
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  // One attempt to connect to the control server.
  bool tryConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    return false;
  }
  // Connects to the control server, retrying while the program starts.
  bool connect(int port, double seconds = 60) {
    return waitUntil(seconds, [&] { return tryConnect(port); });
  }
  void send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("Peer::send failed");
      sent += static_cast<size_t>(n);
    }
  }
  // Sends the two endpoint messages of this peer.
  void sendEndpoints() {
    send("setcontrolclienturl#0#127.0.0.1#" + std::to_string(replies.port()) + "#end");
    send("settransferclienturl#0#127.0.0.1#" + std::to_string(results.port()) + "#end");
  }
  int fd() const { return fd_; }
  // Waits until the program has read everything sent to it so far: the
  // kernel has delivered it (nothing is left unacknowledged in this end's
  // send queue) and the receive queue of the program's end, as
  // /proc/net/tcp lists it, is empty. What is sent next then reaches the
  // program in a read of its own, however loaded the machine.
  bool waitUntilRead(double seconds = 60) {
    return waitUntil(seconds, [&] {
      int unsent = -1;
      unsigned long tx = 1, rx = 1;
      return ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent == 0 && farEndQueues(fd_, &tx, &rx) && rx == 0;
    });
  }
  void disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool waitReply(const std::string& text, double seconds = 60) {
    return replies.waitFor(seconds,
                           [&](const std::string& all, bool) { return all.find(text) != std::string::npos; });
  }
  // The result messages received so far, whole ones only.
  std::vector<std::string> resultMessages() { return splitMessages(results.text()); }
  bool waitResults(size_t count, double seconds = 60) {
    return results.waitFor(seconds, [&](const std::string& all, bool) { return countMessages(all) >= count; });
  }
  static size_t countMessages(const std::string& all) {
    size_t n = 0;
    for (size_t end = 0; (end = all.find("#end", end)) != std::string::npos; end += 4) ++n;
    return n;
  }
  static std::vector<std::string> splitMessages(const std::string& all) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = all.find("#end", start)) != std::string::npos; start = end + 4)
      out.push_back(all.substr(start, end + 4 - start));
    return out;
  }

  Receiver replies;
  Receiver results;

 private:
  int fd_ = -1;
};

// Starts program with -interactive -port <a free port> (then extraArgs) in
// dir and connects peer to its control server, retrying while the program
// starts. A program that ends before (another process took the port) is
// started again on another port, up to five times. Returns the program of
// the last attempt; peer->fd() >= 0 when the peer is connected. streams
// gives the program's standard streams (closedStreams, readerlessStreams).
inline std::unique_ptr<BackgroundProgram> startInteractive(const std::string& program, const TempDir& dir,
                                                           Peer* peer, int* port,
                                                           const std::vector<std::string>& extraArgs = {},
                                                           const RunOptions& streams = RunOptions()) {
  RunOptions options;
  options.workdir = dir.path();
  options.env["TMPDIR"] = dir.path();
  options.closedStreams = streams.closedStreams;
  options.readerlessStreams = streams.readerlessStreams;
  std::unique_ptr<BackgroundProgram> p;
  for (int attempt = 0; attempt < 5 && peer->fd() < 0; ++attempt) {
    *port = freePort();
    std::vector<std::string> args = {"-interactive", "-port", std::to_string(*port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    p.reset(new BackgroundProgram(program, args, options));
    waitUntil(60, [&] { return peer->tryConnect(*port) || p->wait(0); });
    if (peer->fd() >= 0 && !listenerOwnedBy(p->pid(), *port)) {
      // Connected to another process that took the port first: ours cannot
      // listen there. Try again on another port.
      peer->disconnect();
      p->signal(SIGKILL);
      p->wait(60);
    }
  }
  return p;
}

// One result message taken apart: time and name=value items.
struct Result {
  double time = 0;
  std::vector<std::pair<std::string, double>> values;
  double value(const std::string& name) const {
    for (const auto& v : values)
      if (v.first == name) return v.second;
    throw std::runtime_error("no value " + name);
  }
};

inline Result parseResult(const std::string& message) {
  if (message.compare(0, 7, "result#") != 0) throw std::runtime_error("not a result: " + message);
  Result r;
  const size_t t = message.find('#', 7);
  r.time = std::strtod(message.substr(7, t - 7).c_str(), nullptr);
  std::string body = message.substr(t + 1, message.size() - 4 - (t + 1));  // without "#end"
  for (char& c : body)
    if (c == '#') c = ':';
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find(':', start);
    if (end == std::string::npos) end = body.size();
    const std::string item = body.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos)
      r.values.emplace_back(item.substr(0, eq), std::strtod(item.c_str() + eq + 1, nullptr));
    start = end + 1;
  }
  return r;
}

}  // namespace test
}  // namespace kvc

#endif
