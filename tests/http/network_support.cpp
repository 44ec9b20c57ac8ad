#include "network_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "loopback_server.h"

namespace keldwick::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct FileDeleter {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

int ConnectToLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Accepts connections on a thread and serves each on a thread of its own;
// the destructor shuts every socket down and joins them all.
class Acceptor {
 public:
  using Serve = std::function<void(Acceptor&, int)>;
  explicit Acceptor(Serve serve) : serve_(std::move(serve)), listening_(ListenOnLoopback(port_)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Acceptor() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    shutdown(listening_, SHUT_RDWR);
    thread_.join();
    for (std::thread& t : served_) t.join();
    close(listening_);
  }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  std::uint16_t Port() const { return port_; }
  // Tracks a socket of a connection (closed by its owner after Forget).
  bool Track(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    open_.insert(fd);
    return true;
  }
  void Forget(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
  }

 private:
  void Loop() {
    for (;;) {
      const int fd = accept(listening_, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      open_.insert(fd);
      served_.emplace_back([this, fd] {
        serve_(*this, fd);
        Forget(fd);
        close(fd);
      });
    }
  }

  Serve serve_;
  std::uint16_t port_ = 0;
  int listening_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> served_;
  std::thread thread_;
};

bool KeepsAlive(std::string_view reply) {
  const std::string_view head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  return head.find("\r\nContent-Length:") != std::string_view::npos &&
         head.find("\r\nConnection: close\r\n") == std::string_view::npos;
}

}  // namespace

TestCertificate::TestCertificate(const std::string& directory)
    : certFile_(directory + "/cert.pem"), keyFile_(directory + "/key.pem") {
  const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key");
  const std::unique_ptr<X509, CertDeleter> cert(X509_new());
  Require(cert != nullptr, "certificate");
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr && X509_add_ext(x, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
  }
  Require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");
  const std::unique_ptr<std::FILE, FileDeleter> certOut(std::fopen(certFile_.c_str(), "wb"));
  const std::unique_ptr<std::FILE, FileDeleter> keyOut(std::fopen(keyFile_.c_str(), "wb"));
  Require(certOut && keyOut, "files");
  Require(
      PEM_write_X509(certOut.get(), x) == 1 &&
          PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "PEM");
}

TestCertificate::~TestCertificate() {
  std::remove(certFile_.c_str());
  std::remove(keyFile_.c_str());
}

struct TlsServer::Impl {
  std::string reply;
  std::unique_ptr<SSL_CTX, ContextDeleter> context;
  mutable std::mutex mutex;
  std::vector<std::string> heads;
  std::size_t connections = 0;
  std::size_t resumed = 0;
  std::unique_ptr<Acceptor> acceptor;

  void Serve(int fd) {
    const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
    {
      std::lock_guard lock(mutex);
      ++connections;
      if (SSL_session_reused(ssl.get()) == 1) ++resumed;
    }
    std::string received;
    char buffer[4096];
    for (;;) {
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      {
        std::lock_guard lock(mutex);
        heads.push_back(received.substr(0, end + 4));
      }
      received.erase(0, end + 4);
      if (SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size())) <= 0) return;
      if (!KeepsAlive(reply)) break;
    }
    SSL_shutdown(ssl.get());
  }
};

TlsServer::TlsServer(const TestCertificate& certificate, std::string reply)
    : impl_(std::make_unique<Impl>()) {
  // OpenSSL writes to the socket with write(): a peer that went away must
  // fail the write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->reply = std::move(reply);
  impl_->context.reset(SSL_CTX_new(TLS_server_method()));
  Require(impl_->context &&
              SSL_CTX_use_certificate_file(impl_->context.get(), certificate.CertFile().c_str(),
                                           SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_use_PrivateKey_file(impl_->context.get(), certificate.KeyFile().c_str(),
                                          SSL_FILETYPE_PEM) == 1,
          "server context");
  impl_->acceptor =
      std::make_unique<Acceptor>([impl = impl_.get()](Acceptor&, int fd) { impl->Serve(fd); });
}

TlsServer::~TlsServer() { impl_->acceptor.reset(); }

std::uint16_t TlsServer::Port() const { return impl_->acceptor->Port(); }

std::vector<std::string> TlsServer::RequestHeads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

std::size_t TlsServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t TlsServer::ResumedCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->resumed;
}

namespace {

std::string Base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Copies bytes both ways until either side closes.
void Pump(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!SendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

// The port of "127.0.0.1:PORT" inside `text` from `from` on, 0 when another
// host is named.
std::uint16_t LoopbackPort(std::string_view text) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!text.starts_with(kHost)) return 0;
  return static_cast<std::uint16_t>(
      std::strtoul(std::string(text.substr(kHost.size())).c_str(), nullptr, 10));
}

}  // namespace

struct TestProxy::Impl {
  std::string expected;  // the whole Proxy-Authorization line
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<Acceptor> acceptor;

  void Serve(Acceptor& owner, int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }
    if (head.find("\r\n" + expected + "\r\n") == std::string::npos) {
      SendAll(client,
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
              "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const bool tunnel = line.starts_with("CONNECT ");
    const std::string_view target =
        std::string_view(line).substr(tunnel ? 8 : line.find("http://") + 7);
    const std::uint16_t port = LoopbackPort(target);
    const int server = port == 0 ? -1 : ConnectToLoopback(port);
    if (server < 0) {
      SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (owner.Track(server)) {
      const bool ok = tunnel ? SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                             : SendAll(server, head);
      if (ok) Pump(client, server);
      owner.Forget(server);
    }
    close(server);
  }
};

TestProxy::TestProxy(std::string user, std::string password) : impl_(std::make_unique<Impl>()) {
  impl_->expected = "Proxy-Authorization: Basic " + Base64(user + ":" + password);
  impl_->acceptor = std::make_unique<Acceptor>(
      [impl = impl_.get()](Acceptor& acceptor, int fd) { impl->Serve(acceptor, fd); });
}

TestProxy::~TestProxy() { impl_->acceptor.reset(); }

std::uint16_t TestProxy::Port() const { return impl_->acceptor->Port(); }

std::vector<std::string> TestProxy::RequestLines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

namespace {

// Reads exactly `n` bytes; empty when the peer ended first.
std::string ReadExactly(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::size_t ByteAt(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

struct SocksProxy::Impl {
  std::string user, password;
  mutable std::mutex mutex;
  std::vector<std::string> targets;
  std::unique_ptr<Acceptor> acceptor;

  void Serve(Acceptor& owner, int client) {
    // Greeting: the user name and password method must be offered.
    const std::string greeting = ReadExactly(client, 2);
    if (greeting.size() != 2 || greeting[0] != 5) return;
    const std::string methods = ReadExactly(client, ByteAt(greeting, 1));
    if (methods.find('\x02') == std::string::npos) {
      SendAll(client, std::string("\x05\xFF", 2));
      return;
    }
    SendAll(client, std::string("\x05\x02", 2));
    const std::string version = ReadExactly(client, 2);
    if (version.size() != 2) return;
    const std::string name = ReadExactly(client, ByteAt(version, 1));
    const std::string length = ReadExactly(client, 1);
    if (length.size() != 1) return;
    const std::string secret = ReadExactly(client, ByteAt(length, 0));
    const bool allowed = name == user && secret == password;
    SendAll(client, std::string(allowed ? "\x01\x00" : "\x01\x01", 2));
    if (!allowed) return;
    // The request: CONNECT to an IPv4 address or a name.
    const std::string request = ReadExactly(client, 4);
    if (request.size() != 4 || request[1] != 1) return;
    std::string host;
    if (request[3] == 1) {
      const std::string a = ReadExactly(client, 4);
      if (a.size() != 4) return;
      host = std::to_string(ByteAt(a, 0)) + "." + std::to_string(ByteAt(a, 1)) + "." +
             std::to_string(ByteAt(a, 2)) + "." + std::to_string(ByteAt(a, 3));
    } else if (request[3] == 3) {
      const std::string n = ReadExactly(client, 1);
      if (n.size() != 1) return;
      host = ReadExactly(client, ByteAt(n, 0));
    } else {
      return;
    }
    const std::string portBytes = ReadExactly(client, 2);
    if (portBytes.size() != 2) return;
    const auto port = static_cast<std::uint16_t>(ByteAt(portBytes, 0) << 8 | ByteAt(portBytes, 1));
    {
      std::lock_guard lock(mutex);
      targets.push_back(host + ":" + std::to_string(port));
    }
    const int server = host == "127.0.0.1" ? ConnectToLoopback(port) : -1;
    if (server < 0) {
      SendAll(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
      return;
    }
    if (owner.Track(server)) {
      if (SendAll(client, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x00", 10))) {
        Pump(client, server);
      }
      owner.Forget(server);
    }
    close(server);
  }
};

SocksProxy::SocksProxy(std::string user, std::string password) : impl_(std::make_unique<Impl>()) {
  impl_->user = std::move(user);
  impl_->password = std::move(password);
  impl_->acceptor = std::make_unique<Acceptor>(
      [impl = impl_.get()](Acceptor& owner, int fd) { impl->Serve(owner, fd); });
}

SocksProxy::~SocksProxy() { impl_->acceptor.reset(); }

std::uint16_t SocksProxy::Port() const { return impl_->acceptor->Port(); }

std::vector<std::string> SocksProxy::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace keldwick::test
