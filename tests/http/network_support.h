// Loopback helpers for the network tests: a self-signed certificate for
// 127.0.0.1 written as PEM files, a TLS server that answers every request
// with one reply, and a proxy that forwards plain requests and tunnels
// CONNECT, and a SOCKS5 proxy, both asking for a user name and password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keldwick::test {

// A key and a self-signed certificate for the address 127.0.0.1, made fresh,
// and written to `directory` as key.pem and cert.pem.
class TestCertificate {
 public:
  explicit TestCertificate(const std::string& directory);
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& CertFile() const { return certFile_; }
  const std::string& KeyFile() const { return keyFile_; }

 private:
  std::string certFile_, keyFile_;
};

// Serves TLS on 127.0.0.1 with the given certificate; every request gets
// `reply`, and the connection stays open while the reply keeps it alive.
class TlsServer {
 public:
  TlsServer(const TestCertificate& certificate, std::string reply);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t Port() const;
  std::vector<std::string> RequestHeads() const;  // each up to its empty line
  std::size_t ConnectionCount() const;            // handshakes completed
  std::size_t ResumedCount() const;               // of them, with a resumed session

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// An HTTP proxy on 127.0.0.1 that wants "Proxy-Authorization: Basic" with
// `user`:`password` (407 otherwise), forwards absolute-form requests and
// tunnels CONNECT, both only to 127.0.0.1.
class TestProxy {
 public:
  TestProxy(std::string user, std::string password);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::uint16_t Port() const;
  std::vector<std::string> RequestLines() const;  // first lines, in order of arrival

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A SOCKS5 proxy on 127.0.0.1 that wants `user` and `password` and connects
// only to 127.0.0.1, by address or by that name.
class SocksProxy {
 public:
  SocksProxy(std::string user, std::string password);
  ~SocksProxy();
  SocksProxy(const SocksProxy&) = delete;
  SocksProxy& operator=(const SocksProxy&) = delete;

  std::uint16_t Port() const;
  std::vector<std::string> Targets() const;  // "host:port" as asked, in order of arrival

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldwick::test
