/*
 * Implements the proxy and the blocking engine on top of `LoopbackServer`. The proxy parses an
 * absolute-form request line and rejects any non-127 host. It then connects from its own bound
 * source address, replays the request in origin form without `Proxy-` headers, and relays the raw
 * upstream reply. The engine keys its block state by the peer address the server records, so
 * requests through different proxies count separately. Its counters share one mutex because
 * handlers run on several worker threads.
 */
#include "loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace keldwick::test {
namespace {

// Uses the steady clock, so block expiry does not move with wall-clock changes.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Reply BadGateway() { return {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}; }

// The whole reply on `fd`: its header block and as much body as its
// Content-Length says, or all until the peer closes.
std::string ReadReply(int fd) {
  // `want` stays `npos` until a Content-Length is seen, so a reply without one is read until the
  // peer closes.
  std::string reply;
  char buffer[65536];
  std::size_t want = std::string::npos;
  while (reply.size() < want) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (want == std::string::npos && headEnd != std::string::npos) {
      std::string head = reply.substr(0, headEnd);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The head is lowercased first, so any header case matches; 17 is the length of this needle,
      // the CR LF plus "content-length:".
      const std::size_t length = head.find("\r\ncontent-length:");
      if (length != std::string::npos) {
        // For example, a header block ending at offset 40 with Content-Length 10 gives `want` = 40
        // + 4 + 10 = 54.
        want = headEnd + 4 + std::strtoul(head.c_str() + length + 17, nullptr, 10);
      }
    }
  }
  return reply;
}

}  // namespace

std::string ProxySourceAddress(int n) { return "127.0.0." + std::to_string(11 + n); }

LoopbackProxy::LoopbackProxy(std::string sourceAddress)
    : source_(std::move(sourceAddress)),
      server_([this](const RawRequest& request) { return Forward(request); }) {}

Reply LoopbackProxy::Forward(const RawRequest& request) const {
  // "GET http://127.0.0.1:PORT/path HTTP/1.1"
  const std::size_t space = request.requestLine.find(' ');
  const std::size_t end = request.requestLine.rfind(' ');
  // `end <= space` catches a line with only one space, which has no separate version field.
  if (space == std::string::npos || end <= space) return BadGateway();
  const std::string method = request.requestLine.substr(0, space);
  const std::string url = request.requestLine.substr(space + 1, end - space - 1);
  if (url.rfind("http://", 0) != 0) return BadGateway();
  const std::size_t pathAt = url.find('/', 7);
  const std::string hostPort = url.substr(7, pathAt - 7);
  const std::string path = pathAt == std::string::npos ? "/" : url.substr(pathAt);
  const std::size_t colon = hostPort.find(':');
  const std::string host = hostPort.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  // Loopback only, whatever a request names.
  if (inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1 ||
      (ntohl(target.sin_addr.s_addr) >> 24) != 127) {
    return BadGateway();
  }
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, source_.c_str(), &source.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BadGateway();
  // Binding before connecting makes the upstream see `source_` as the peer; `BlockingEngine` uses
  // that address to tell proxies apart.
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return BadGateway();
  }
  std::string upstream = method + " " + path + " HTTP/1.1\r\n";
  for (const std::string& line : request.headerLines) {
    // Headers starting with `Proxy-` are dropped; every other header line, Host included, is
    // forwarded unchanged.
    if (line.rfind("Proxy-", 0) == 0) continue;
    upstream += line + "\r\n";
  }
  upstream += "\r\n" + request.body;
  std::string reply;
  if (SendAll(fd, upstream)) reply = ReadReply(fd);
  close(fd);
  // A failed send, or an upstream that closes without sending any bytes, yields a 502.
  if (reply.empty()) return BadGateway();
  return {reply};
}

std::uint16_t RefusingPort() {
  std::uint16_t port = 0;
  // Binds an ephemeral loopback port and closes the listener at once, so the port number is known
  // but nothing accepts on it.
  close(ListenOnLoopback(port));
  return port;
}

BlockingEngine::BlockingEngine(int pages, int pagesBeforeBlock, double blockSeconds)
    : pages_(pages),
      pagesBeforeBlock_(pagesBeforeBlock),
      blockSeconds_(blockSeconds),
      server_([this](const RawRequest& request) { return Answer(request); }) {}

std::string BlockingEngine::IniSection(const std::string& delay) const {
  // The `{query}` and `{page}` placeholders, the href pattern, the "more" next marker and the
  // "captcha" block marker all match what `Answer` emits.
  return "[engine t]\ncaption = 测试\nurl = http://" + HostAndPort() +
         "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n"
         "delay = " +
         delay + "\n";
}

// Each link is followed by CR LF. For example, 2 pages and query "x" give /1/1?x through /2/3?x,
// six lines.
std::string BlockingEngine::LinksOf(const std::string& query) const {
  std::string links;
  for (int page = 1; page <= pages_; ++page) {
    for (int i = 1; i <= 3; ++i) {
      links += "http://r.example/" + std::to_string(page) + "/" + std::to_string(i) + "?" + query +
               "\r\n";
    }
  }
  return links;
}

std::map<std::string, int> BlockingEngine::PagesBy() const {
  std::lock_guard lock(mutex_);
  return pagesBy_;
}

int BlockingEngine::BlockPagesServed() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

Reply BlockingEngine::Answer(const RawRequest& request) {
  // "/t?q=QUERY&p=PAGE"
  const std::size_t q = request.target.find("q=");
  const std::size_t p = request.target.find("&p=");
  if (request.target.rfind("/t?", 0) != 0 || q == std::string::npos || p == std::string::npos) {
    return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
  }
  // For "/t?q=abc&p=2", q = 3 and p = 8, so the query is substr(5, 3) = "abc" and the page is 2.
  const std::string query = request.target.substr(q + 2, p - q - 2);
  const int page = std::atoi(request.target.c_str() + p + 3);
  {
    std::lock_guard lock(mutex_);
    const double now = Now();
    // `operator[]` creates zeroed entries, so a new peer starts unblocked with no pages counted.
    double& until = blockedUntil_[request.peer];
    int& since = pagesSinceBlock_[request.peer];
    // For example, with `pagesBeforeBlock_` 2 and `blockSeconds_` 5, pages one and two are served.
    // The third request starts a 5 s block, after which `since` is 0 and two more pages are
    // served.
    if (until > now || (pagesBeforeBlock_ > 0 && since >= pagesBeforeBlock_)) {
      if (until <= now) {
        until = now + blockSeconds_;
        since = 0;
      }
      ++blocks_;
      // The captcha page is a 200, so a client can detect the block only from the body.
      return {OkReply("<div>captcha</div>")};
    }
    ++since;
    // `pagesBy_` counts only real result pages, never captcha pages.
    ++pagesBy_[request.peer];
  }
  std::string body;
  for (int i = 1; i <= 3; ++i) {
    body += "<a href=\"http://r.example/" + std::to_string(page) + "/" + std::to_string(i) + "?" +
            query + "\">r</a>\n";
  }
  // Pages at or beyond `pages_` carry no "more" marker.
  if (page < pages_) body += "more\n";
  return {OkReply(body)};
}

}  // namespace keldwick::test
