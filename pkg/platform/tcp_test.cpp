/*
 * Tests endpoint parsing on its own and then DialTcp against real sockets on the loopback address.
 * The connection tests take a port chosen by the system and cover success, refusal and a time-out.
 * Whether a connection was really closed is judged from the accepted peer, which must read the end
 * of the stream, and not only from what the TcpConnection says of itself.
 */
#include "pkg/platform/tcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkg/testing/matchers.h"
#include "pkg/testing/tcp_listener.h"

namespace platform {
namespace {

using test::IsOk;
using namespace std::chrono_literals;
using test::Socket;

TEST(TcpTest, ParseEndpoint) {
  struct Case {
    std::string text;
    bool ok;
    unsigned char octets[4];
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"192.168.137.5:7778", true, {192, 168, 137, 5}, 7778},
      {"127.0.0.1:1", true, {127, 0, 0, 1}, 1},
      {"0.0.0.0:65535", true, {0, 0, 0, 0}, 65535},
      {"255.255.255.255:80", true, {255, 255, 255, 255}, 80},
      {"127.0.0.1", false, {}, 0},
      {"127.0.0.1:", false, {}, 0},
      {"127.0.0.1:0", false, {}, 0},
      {"127.0.0.1:65536", false, {}, 0},
      {"127.0.0.1:-1", false, {}, 0},
      {"127.0.0.1:+80", false, {}, 0},
      {"127.0.0.1:8 0", false, {}, 0},
      {":80", false, {}, 0},
      {"localhost:80", false, {}, 0},
      {"127.0.0:80", false, {}, 0},
      {"127.0.0.1.1:80", false, {}, 0},
      {"127.0.0.256:80", false, {}, 0},
      {"127.0.0.01:80", false, {}, 0},
      {"127..0.1:80", false, {}, 0},
      {"127.0.0.1 :80", false, {}, 0},
      {"[::1]:80", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0xdeadbeef;
    uint16_t port = 0;
    ASSERT_EQ(ParseEndpoint(c.text, &address, &port), c.ok);
    if (!c.ok) continue;
    // Comparing the bytes as they lie in memory checks network order without depending on the
    // host's own byte order.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), std::vector<unsigned char>(c.octets, c.octets + 4));
    EXPECT_EQ(port, c.port);
  }
}

TEST(TcpTest, ConnectsToAListenerAndClosesTheConnection) {
  // Port 0 lets the system pick a free port, so the test cannot collide with one in use.
  Socket listener = test::Bind("127.0.0.1", 0, 8);
  ASSERT_TRUE(listener.valid());
  const std::string endpoint = "127.0.0.1:" + std::to_string(test::LocalPort(listener));

  // Close reports success and leaves the connection closed.
  {
    auto conn = DialTcp(endpoint, 2s);
    ASSERT_THAT(conn, IsOk());
    ASSERT_TRUE(conn.value.is_open());
    Socket peer = test::Accept(listener);
    ASSERT_TRUE(peer.valid());
    // An Error tests true when it holds a failure, so false here means that the close succeeded.
    EXPECT_FALSE(conn.value.Close());
    EXPECT_FALSE(conn.value.is_open());
    EXPECT_TRUE(test::ReadsEndOfStream(peer));
    EXPECT_FALSE(conn.value.Close()) << "a second close is no error";
  }
  // Going out of scope closes it too; a moved-from connection owns nothing.
  {
    auto conn = DialTcp(endpoint, 2s);
    ASSERT_THAT(conn, IsOk());
    Socket peer = test::Accept(listener);
    {
      // The new owner lives only in this inner block while conn outlives it, so the end of stream
      // seen below must come from the destructor of moved.
      TcpConnection moved = std::move(conn.value);
      EXPECT_FALSE(conn.value.is_open());
      EXPECT_TRUE(moved.is_open());
    }
    EXPECT_TRUE(test::ReadsEndOfStream(peer));
  }
}

TEST(TcpTest, FailsOnAClosedPortAndOnABadEndpoint) {
  // A bound socket that does not listen: the port is taken, and a connect is refused.
  Socket bound = test::Bind("127.0.0.1", 0, -1);
  ASSERT_TRUE(bound.valid());
  const std::string refused = "127.0.0.1:" + std::to_string(test::LocalPort(bound));

  // Only the first endpoint gets as far as a connect; the other two are turned down by
  // ParseEndpoint. All three must give an error with the same beginning.
  for (const std::string& endpoint : {refused, std::string("127.0.0.1:0"), std::string("localhost:80")}) {
    SCOPED_TRACE(endpoint);
    auto conn = DialTcp(endpoint, 2s);
    ASSERT_TRUE(conn.error);
    EXPECT_FALSE(conn.value.is_open());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(conn.error.message().rfind("connect " + endpoint + ": ", 0), 0u) << conn.error.message();
  }
}

// A listener whose accept queue is full drops new connection requests, so a connect
// to it cannot complete: the time-out ends it.
TEST(TcpTest, TimesOutWhenTheConnectDoesNotComplete) {
  Socket listener = test::Bind("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.valid());
  const std::string endpoint = "127.0.0.1:" + std::to_string(test::LocalPort(listener));

  // Holds the completed connections open while the queue fills, and shows at the end that there
  // were some.
  std::vector<TcpConnection> queued;
  util::Error failure;
  // How many connects a backlog of 0 lets through depends on the system, so the loop dials until
  // the first failure, at most 16 times. Nothing accepts in the meantime, so the queue does not
  // drain.
  for (int i = 0; i < 16 && !failure; ++i) {
    auto conn = DialTcp(endpoint, 300ms);
    if (conn.ok()) {
      queued.push_back(std::move(conn.value));
    } else {
      failure = conn.error;
    }
  }
  ASSERT_TRUE(failure) << "every connect to the full listener completed";
#ifdef _WIN32
  EXPECT_EQ(failure.code(), WSAETIMEDOUT) << failure.message();
#else
  EXPECT_EQ(failure.code(), ETIMEDOUT) << failure.message();
#endif
  // Without one completed connect, the time-out could just as well come from a listener that never
  // worked.
  EXPECT_FALSE(queued.empty()) << "the listener took no connection at all: " << failure.message();
}

}  // namespace
}  // namespace platform
