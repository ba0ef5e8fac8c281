// The socket's datagrams on the loopback address: a round trip keeps every
// byte, a datagram over the size limit is refused whole, and the failures
// give the socket's texts.
#include <gtest/gtest.h>

#include <string>

#include "socket.h"

using kvc::interactive::Socket;

namespace {

// A datagram socket bound to an ephemeral port of 127.0.0.1; a receive
// waits at most 60 s, so that a lost datagram fails the test instead of
// holding it.
struct Receiver {
  Receiver() {
    EXPECT_TRUE(socket.UDP_create()) << socket.lastError();
    EXPECT_TRUE(socket.bind(0)) << socket.lastError();
    port = socket.localPort();
    EXPECT_NE(port, 0);
    socket.setReceiveTimeout(60000);
  }
  Socket socket;
  sim_int port = 0;
};

struct Datagram {
  const char* name;
  std::string host;
  std::string text;
};

class DatagramRoundTrip : public ::testing::TestWithParam<Datagram> {};

TEST_P(DatagramRoundTrip, ArrivesWhole) {
  const Datagram& c = GetParam();
  Receiver rx;
  Socket tx;
  ASSERT_TRUE(tx.UDP_create()) << tx.lastError();
  ASSERT_TRUE(tx.UDP_send(c.host, c.text, rx.port)) << tx.lastError();
  std::string out = "left over";
  EXPECT_EQ(rx.socket.UDP_recv(out), static_cast<sim_int>(c.text.size())) << rx.socket.lastError();
  EXPECT_EQ(out, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DatagramRoundTrip,
    ::testing::Values(Datagram{"dotted_address", "127.0.0.1", "result#0.1#x=1#end"},
                      Datagram{"host_name", "localhost", "hello"},
                      Datagram{"zero_byte_inside", "127.0.0.1", std::string("ab\0cd", 5)},
                      Datagram{"utf8", "127.0.0.1", "'高さ'=1"},
                      Datagram{"largest", "127.0.0.1", std::string(Socket::kMaxDatagramBytes, 'x')},
                      Datagram{"empty", "127.0.0.1", ""}),
    [](const ::testing::TestParamInfo<Datagram>& i) { return std::string(i.param.name); });

TEST(Datagram, LongerThanTheLimitIsRefusedWhole) {
  Receiver rx;
  Socket tx;
  ASSERT_TRUE(tx.UDP_create());
  ASSERT_TRUE(tx.UDP_send("127.0.0.1", std::string(Socket::kMaxDatagramBytes + 1, 'y'), rx.port));
  ASSERT_TRUE(tx.UDP_send("127.0.0.1", "next", rx.port));
  std::string out;
  EXPECT_EQ(rx.socket.UDP_recv(out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(rx.socket.lastError(),
            "Socket::UDP_recv: failed to receive data! (a datagram of 1025 bytes is longer than 1024)");
  // The next datagram is not affected.
  EXPECT_EQ(rx.socket.UDP_recv(out), 4);
  EXPECT_EQ(out, "next");
}

TEST(Datagram, UnknownHostIsNamed) {
  Socket tx;
  ASSERT_TRUE(tx.UDP_create());
  EXPECT_FALSE(tx.UDP_send("no-such-host.invalid", "x", 9));
  EXPECT_EQ(tx.lastError(), "Socket::UDP_send: Unknown host address: no-such-host.invalid!");
}

TEST(Datagram, WithoutASocketNothingIsSentOrReceived) {
  Socket s;
  EXPECT_FALSE(s.UDP_send("127.0.0.1", "data", 9));
  EXPECT_EQ(s.lastError(), "Socket::UDP_send: Could not send data: data! (no datagram socket)");
  std::string out = "left over";
  EXPECT_EQ(s.UDP_recv(out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(s.lastError(), "Socket::UDP_recv: failed to receive data! (no datagram socket)");
}

TEST(Datagram, ReceiveTimeLimitEndsTheWait) {
  Receiver rx;
  rx.socket.setReceiveTimeout(1);
  std::string out;
  EXPECT_EQ(rx.socket.UDP_recv(out), -1);
  EXPECT_EQ(rx.socket.lastError().rfind("Socket::UDP_recv: failed to receive data! (", 0), 0u)
      << rx.socket.lastError();
}

}  // namespace
