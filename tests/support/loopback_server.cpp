#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace keldwick::test {
namespace {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The declared body length of a header block, 0 when there is none.
std::size_t ContentLength(const std::vector<std::string>& headerLines) {
  for (const std::string& line : headerLines) {
    const std::string lower = LowerAscii(line);
    if (lower.rfind("content-length:", 0) == 0) {
      return static_cast<std::size_t>(std::strtoull(lower.c_str() + 15, nullptr, 10));
    }
  }
  return 0;
}

void ParseHead(std::string_view head, RawRequest& request) {
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string line(head.substr(start, end - start));
    start = end + 2;
    if (first) {
      request.requestLine = line;
      const std::size_t a = line.find(' ');
      const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      if (a != std::string::npos) request.target = line.substr(a + 1, b - a - 1);
      first = false;
    } else if (!line.empty()) {
      request.headerLines.push_back(std::move(line));
    }
  }
}

// Reads one request from `fd`; false when the peer closed (or the socket was
// shut down) before the header block was complete.
bool ReadRequest(int fd, RawRequest& request) {
  std::string& raw = request.raw;
  char buffer[16384];
  std::size_t headEnd = std::string::npos;
  std::size_t want = 0;
  for (;;) {
    if (headEnd != std::string::npos && raw.size() >= want) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) {
      const std::size_t found = raw.find("\r\n\r\n");
      if (found == std::string::npos) continue;
      headEnd = found + 4;
      ParseHead(std::string_view(raw).substr(0, found), request);
      want = headEnd + ContentLength(request.headerLines);
    }
  }
  if (headEnd == std::string::npos) return false;
  request.body = raw.substr(headEnd);
  return true;
}

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Get() const { return fd_; }
  // Hands the descriptor over to the caller.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Prepares a FIN: bytes the peer sent beyond the request are drained first so
// that the kernel does not answer them with a reset when the socket closes.
void EndGracefully(const Socket& s) {
  shutdown(s.Get(), SHUT_WR);
  char buffer[4096];
  while (recv(s.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// A reply keeps its connection open when its header block gives the length
// of a body sent whole and nothing there says "Connection: close". A reply
// cut short on purpose ends with the connection.
bool KeepsAlive(const Reply& reply) {
  if (reply.closeAbruptly || reply.nextPiece) return false;
  const std::size_t end = reply.bytes.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = LowerAscii(std::string_view(reply.bytes).substr(0, end + 2));
  const std::size_t length = head.find("\r\ncontent-length:");
  if (length == std::string::npos || head.find("\r\nconnection: close\r\n") != std::string::npos) {
    return false;
  }
  const auto declared = std::strtoull(head.c_str() + length + 17, nullptr, 10);
  return declared == reply.bytes.size() - (end + 4);
}

// SO_LINGER with a zero time makes the close send a reset.
void PrepareReset(const Socket& s) {
  linger option{1, 0};
  setsockopt(s.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

}  // namespace

std::string OkReply(const std::string& body, const std::string& extraHeaderLines) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaderLines + "\r\n" + body;
}

// Connections are handed from the accept thread to a pool of workers that
// grows whenever every worker is busy, so a handler that blocks (or many
// clients at once) never starves the others. Sockets a worker is reading or
// writing are tracked so that the destructor can shut them down and wake it.
struct LoopbackServer::Impl {
  Handler handler;
  Socket listening;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::deque<Socket> pending;
  std::set<int> active;  // numbers of the sockets being served, owned by their workers
  std::vector<Socket> held;
  std::vector<RawRequest> requests;
  std::size_t idleWorkers = 0;
  std::size_t connections = 0;
  std::vector<std::thread> workers;
  std::thread acceptThread;

  void AcceptLoop() {
    for (;;) {
      Socket accepted(accept(listening.Get(), nullptr, nullptr));
      const int error = errno;
      if (accepted.Get() < 0 && (error == EMFILE || error == ENFILE)) {
        // Out of descriptors: give the clients a moment to close theirs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (accepted.Get() < 0) {
        if (error == EINTR || error == ECONNABORTED || error == EMFILE || error == ENFILE) {
          continue;
        }
        return;
      }
      ++connections;
      pending.push_back(std::move(accepted));
      if (pending.size() > idleWorkers) {
        workers.emplace_back([this] { WorkerLoop(); });
      } else {
        wake.notify_one();
      }
    }
  }

  void WorkerLoop() {
    for (;;) {
      Socket connection;
      {
        std::unique_lock lock(mutex);
        ++idleWorkers;
        wake.wait(lock, [this] { return stopping || !pending.empty(); });
        --idleWorkers;
        if (stopping) return;
        connection = std::move(pending.front());
        pending.pop_front();
        active.insert(connection.Get());
      }
      Serve(std::move(connection));
    }
  }

  // Serves requests on one connection for as long as the replies keep it
  // alive and the peer sends more.
  void Serve(Socket connection) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char peerText[INET_ADDRSTRLEN] = "";
    if (getpeername(connection.Get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
    }
    for (;;) {
      RawRequest request;
      request.peer = peerText;
      if (!ReadRequest(connection.Get(), request)) {
        Finish(std::move(connection), false);
        return;
      }
      {
        std::lock_guard lock(mutex);
        requests.push_back(request);
      }
      const Reply reply = handler(request);
      if (reply.neverAnswer) {
        std::lock_guard lock(mutex);
        active.erase(connection.Get());
        if (!stopping) held.push_back(std::move(connection));
        return;
      }
      bool sending = SendAll(connection.Get(), reply.bytes);
      while (sending && reply.nextPiece) {
        const std::string piece = reply.nextPiece();
        sending = !piece.empty() && SendAll(connection.Get(), piece);
      }
      if (!sending || !KeepsAlive(reply)) {
        Finish(std::move(connection), reply.closeAbruptly);
        return;
      }
    }
  }

  // Forgets the socket's number before closing it, so that the destructor
  // never shuts down a number the system has already given to another socket.
  void Finish(Socket connection, bool reset) {
    {
      std::lock_guard lock(mutex);
      active.erase(connection.Get());
    }
    if (reset) {
      PrepareReset(connection);
    } else {
      EndGracefully(connection);
    }
  }
};

int ListenOnLoopback(std::uint16_t& port) {
  Socket listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = listening.Get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "loopback listen");
  }
  port = ntohs(address.sin_port);
  return listening.Release();
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->listening = Socket(ListenOnLoopback(impl_->port));
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    for (const int fd : s.active) shutdown(fd, SHUT_RDWR);
    for (const Socket& connection : s.held) shutdown(connection.Get(), SHUT_RDWR);
    s.held.clear();
  }
  // Wakes the blocked accept() on Linux.
  shutdown(s.listening.Get(), SHUT_RDWR);
  s.acceptThread.join();
  s.wake.notify_all();
  // No worker is added once the accept thread has ended.
  for (std::thread& worker : s.workers) worker.join();
}

std::uint16_t LoopbackServer::Port() const { return impl_->port; }

std::string LoopbackServer::HostAndPort() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::vector<RawRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace keldwick::test
