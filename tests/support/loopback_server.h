// A small HTTP server for tests on 127.0.0.1 with a port chosen by the
// system. Each connection reads a request (header block and, when
// Content-Length says so, the body), records it raw, and answers with what the
// handler returns; when that reply gives its Content-Length and does not say
// "Connection: close", the connection stays open for the next request. The handler may run on
// several threads at once. Stops and joins its threads in the destructor, which also ends held
// connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick::test {

struct RawRequest {
  std::string raw;                       // every byte received: request line, headers, body
  std::string requestLine;               // e.g. "GET /s?wd=x&pn=0 HTTP/1.1"
  std::string target;                    // e.g. "/s?wd=x&pn=0"
  std::vector<std::string> headerLines;  // in order, without CR LF
  std::string body;
  std::string peer;  // the client's address, e.g. "127.0.0.11"
};

// What to do with one connection.
struct Reply {
  std::string bytes;           // sent as they are (status line, headers, body)
  bool closeAbruptly = false;  // after the reply, reset the connection
  bool neverAnswer = false;    // keep the connection open and send nothing
  // When set, called after `bytes` for each further piece to send, until it
  // gives an empty piece or the peer stops taking them: a reply far larger
  // than the test wants to hold.
  std::function<std::string()> nextPiece = {};
};

// Builds a complete "HTTP/1.1 200 OK" reply with Content-Length and
// "Connection: close" around `body`, plus any `extraHeaderLines` (each ending
// in CR LF).
std::string OkReply(const std::string& body, const std::string& extraHeaderLines = "");

// Returns a socket listening on 127.0.0.1 at a port the system chose, which
// goes into `port`; throws std::system_error when it cannot.
int ListenOnLoopback(std::uint16_t& port);
// Sends every byte; false when the peer stopped taking them.
bool SendAll(int fd, std::string_view bytes);

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RawRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const;
  // "127.0.0.1:PORT".
  std::string HostAndPort() const;
  // How many connections were accepted so far.
  std::size_t ConnectionCount() const;
  // Copies of the requests received so far, in order of arrival.
  std::vector<RawRequest> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldwick::test
