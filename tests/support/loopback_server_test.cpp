/*
 * Tests LoopbackServer through a blocking client on 127.0.0.1. The cases cover a request split
 * across two sends, OkReply's exact layout, an abrupt reset, held and half-read connections ended
 * by the destructor, one blocked handler beside 300 other connections, and eight client threads at
 * once. Each test opens one Client per request and reads until the server closes, which works
 * because OkReply says "Connection: close".
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace keldwick::test {
namespace {

// A blocking client socket connected to the server.
class Client {
 public:
  // The socket is blocking, so ReadAll waits for the server; connected_ only records whether
  // connect returned 0.
  explicit Client(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  // One send call must take every byte or the assertion fails; MSG_NOSIGNAL turns a send to a
  // closed peer into an error return instead of SIGPIPE.
  void Send(const std::string& bytes) const {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the peer closes; `error` receives the errno of a failed read.
  std::string ReadAll(int* error = nullptr) const {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // errno is stored only for a failed read; an orderly close (n == 0) leaves the caller's
      // value as it was, so 0 stays 0.
      if (n < 0 && error != nullptr) *error = errno;
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(LoopbackServer, RecordsRequestAndSendsReply) {
  LoopbackServer server([](const RawRequest& r) { return Reply{OkReply("got " + r.body)}; });
  EXPECT_EQ(server.HostAndPort(), "127.0.0.1:" + std::to_string(server.Port()));

  const std::string raw = "POST /s?wd=a&pn=0 HTTP/1.1\r\nHost: x\r\ncontent-length: 3\r\n\r\nabc";
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  // Splitting at 10 bytes cuts the request line after "POST /s?wd", so the server must join pieces
  // from separate reads.
  client.Send(raw.substr(0, 10));
  client.Send(raw.substr(10));
  EXPECT_EQ(client.ReadAll(), OkReply("got abc"));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The header name stays lower-case as sent, yet "content-length: 3" still made the server wait
  // for the 3-byte body.
  EXPECT_EQ(requests[0].raw, raw);
  EXPECT_EQ(requests[0].requestLine, "POST /s?wd=a&pn=0 HTTP/1.1");
  EXPECT_EQ(requests[0].target, "/s?wd=a&pn=0");
  EXPECT_EQ(requests[0].headerLines, (std::vector<std::string>{"Host: x", "content-length: 3"}));
  EXPECT_EQ(requests[0].body, "abc");
}

TEST(LoopbackServer, OkReplyCarriesExtraLines) {
  EXPECT_EQ(OkReply("ab", "X: 1\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\nX: 1\r\n\r\nab");
}

TEST(LoopbackServer, CloseAbruptlySendsBytesThenReset) {
  // Aggregate order: bytes first, then closeAbruptly set to true.
  LoopbackServer server([](const RawRequest&) { return Reply{"HTTP/1.1 200 OK\r\n", true}; });
  Client client(server.Port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  // Wait for the reset to arrive, so the read sees it behind the bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int error = 0;
  const std::string got = client.ReadAll(&error);
  // The reset shows up as the error after the partial status line was read.
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n");
}

TEST(LoopbackServer, NeverAnswerHoldsUntilDestroyed) {
  auto server = std::make_unique<LoopbackServer>([](const RawRequest&) {
    Reply reply;
    reply.neverAnswer = true;
    return reply;
  });
  Client client(server->Port());
  client.Send("GET /held HTTP/1.1\r\n\r\n");
  // ReadAll runs on another thread because it blocks until the server closes the connection.
  auto read = std::async(std::launch::async, [&client] { return client.ReadAll(); });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_EQ(server->Requests().size(), 1u);
  // Destroying the server ends the held connection, so the pending read returns with nothing
  // received.
  server.reset();
  EXPECT_EQ(read.get(), "");
}

TEST(LoopbackServer, DestructorWakesIdleAndHalfReadConnections) {
  // Neither client sends a complete request, so the handler is never called.
  auto server = std::make_unique<LoopbackServer>([](const RawRequest&) { return Reply{"x"}; });
  Client silent(server->Port());
  Client partial(server->Port());
  partial.Send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.reset();
  // The test passes only if reset() returned while `silent` sent nothing and `partial` stopped
  // after its request line.
  EXPECT_EQ(partial.ReadAll(), "");
}

TEST(LoopbackServer, BlockedHandlerDoesNotStarveOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Only "/slow" waits; the shared_future is captured by value, so every handler call can wait on
  // it.
  LoopbackServer server([released](const RawRequest& r) {
    if (r.target == "/slow") released.wait();
    return Reply{OkReply(r.target)};
  });
  Client slow(server.Port());
  slow.Send("GET /slow HTTP/1.1\r\n\r\n");
  // 300 sequential connections must each be answered while the "/slow" call is still blocked.
  for (int i = 0; i < 300; ++i) {
    Client client(server.Port());
    client.Send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client.ReadAll(), OkReply("/" + std::to_string(i)));
  }
  release.set_value();
  EXPECT_EQ(slow.ReadAll(), OkReply("/slow"));
  // 300 fast requests plus the one "/slow" request.
  EXPECT_EQ(server.Requests().size(), 301u);
}

TEST(LoopbackServer, ParallelClients) {
  std::atomic<int> served{0};
  LoopbackServer server([&served](const RawRequest& r) {
    ++served;
    return Reply{OkReply(r.target)};
  });
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string target = "/" + std::to_string(t) + "-" + std::to_string(i);
        Client client(server.Port());
        client.Send("GET " + target + " HTTP/1.1\r\n\r\n");
        // A reply counts only when it names this connection's own target, so replies crossed
        // between connections count as failures; 8 threads × 50 = 400.
        if (client.ReadAll() == OkReply(target)) ++good;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(good.load(), 400);
  EXPECT_EQ(served.load(), 400);
}

}  // namespace
}  // namespace keldwick::test
