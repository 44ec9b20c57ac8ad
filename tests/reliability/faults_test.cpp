// Network faults against loopback servers: a reset in the middle of a large
// body, a listener that never takes the connection, a 50 MiB reply (below
// the cap: delivered whole) and replies above the 64 MiB cap (failed: empty
// body). Large replies are sent piece by piece, so only the client side holds
// a whole body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

#include "http/gzip.h"
#include "http/timed_request.h"
#include "loopback_server.h"

namespace keldwick {
namespace {

using test::LoopbackServer;
using test::RawRequest;
using test::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
constexpr std::size_t kFiftyMebibytes = std::size_t{50} << 20;
static_assert(kFiftyMebibytes < kMaxBodyBytes);
constexpr std::size_t kAnnouncedBeforeReset = std::size_t{32} << 20;

// Byte `i` of every streamed body: a pattern that shows a lost, doubled or
// shifted piece.
char BodyByte(std::size_t i) { return static_cast<char>(i % 251); }

// A reply whose body holds `sent` pattern bytes, made piece by piece, under a
// header that announces `announced` bytes (none: the body ends at close).
Reply StreamedReply(std::size_t sent, std::optional<std::size_t> announced, bool reset) {
  Reply reply;
  reply.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (announced) reply.bytes += "Content-Length: " + std::to_string(*announced) + "\r\n";
  reply.bytes += "\r\n";
  reply.closeAbruptly = reset;
  reply.nextPiece = [offset = std::size_t{0}, sent]() mutable {
    std::string piece(std::min(kPieceBytes, sent - offset), '\0');
    for (char& c : piece) c = BodyByte(offset++);
    return piece;
  };
  return reply;
}

std::string UrlOf(const LoopbackServer& server) { return "http://" + server.HostAndPort() + "/"; }

// The index of the first byte that breaks the pattern, or the size.
std::size_t FirstWrongByte(const Bytes& body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != BodyByte(i)) return i;
  }
  return body.size();
}

void AwaitWorkers(std::int32_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (RunningRequestWorkers() != count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(RunningRequestWorkers(), count);
}

TEST(Faults, FiftyMebibytesArriveWhole) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "50 MiB through shadow memory takes long and shows no thread interplay";
#endif
  LoopbackServer server(
      [](const RawRequest&) { return StreamedReply(kFiftyMebibytes, kFiftyMebibytes, false); });
  RequestOptions options;
  options.timeoutSeconds = 60;
  const Bytes body = TimedRequest(UrlOf(server), options);
  ASSERT_EQ(body.size(), kFiftyMebibytes);
  EXPECT_EQ(FirstWrongByte(body), kFiftyMebibytes);
}

TEST(Faults, RepliesAboveTheCapGiveAnEmptyBody) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "64 MiB through shadow memory takes long and shows no thread interplay";
#endif
  struct Case {
    const char* name;
    std::optional<std::size_t> announced;
  };
  const Case cases[] = {
      {"announced length", kMaxBodyBytes + 1},
      {"body that ends at close", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const RawRequest&) {
      return StreamedReply(kMaxBodyBytes + kPieceBytes, c.announced, false);
    });
    RequestOptions options;
    options.timeoutSeconds = 60;
    Text headers;
    options.replyHeadersOut = &headers;
    EXPECT_EQ(TimedRequest(UrlOf(server), options), "");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  }
}

TEST(Faults, ResetInTheMiddleOfALargeBodyGivesAnEmptyBody) {
  LoopbackServer server([](const RawRequest&) {
    return StreamedReply(kAnnouncedBeforeReset / 4, kAnnouncedBeforeReset, true);
  });
  RequestOptions options;
  options.timeoutSeconds = 60;
  const auto start = Clock::now();
  EXPECT_EQ(TimedRequest(UrlOf(server), options), "");
  // The reset ends the exchange; nothing waits for the missing bytes.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

// Owns a socket that listens on loopback and never accepts: the system
// completes the connection and takes the request, and no answer ever comes.
class SilentListener {
 public:
  SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { Close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Closing resets the connections still waiting to be accepted.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(Faults, ListenerThatNeverAnswersTimesOutAndItsWorkerEndsLater) {
  AwaitWorkers(0);  // workers of earlier tests may still be on their way out
  SilentListener listener;
  RequestOptions options;
  options.timeoutSeconds = 1;
  Text headers = "untouched";
  options.replyHeadersOut = &headers;
  const auto start = Clock::now();
  EXPECT_EQ(TimedRequest(listener.Url(), options), "");
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(headers, "");
  // The abandoned worker still waits for its answer, until the connection
  // goes away.
  EXPECT_EQ(RunningRequestWorkers(), 1);
  listener.Close();
  AwaitWorkers(0);
}

}  // namespace
}  // namespace keldwick
