// https with certificate checks, proxies that want a password, and the reuse
// of TLS sessions, against servers the tests start on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/timed_request.h"
#include "network_support.h"
#include "support/loopback_server.h"

namespace keldwick {
namespace {

using test::LoopbackServer;
using test::OkReply;
using test::RawRequest;
using test::Reply;
using test::SocksProxy;
using test::TestCertificate;
using test::TestProxy;
using test::TlsServer;

// A fresh directory for the certificate files of one test.
std::string TempDirectory() {
  std::string pattern = ::testing::TempDir() + "keldwick-tls-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "cannot make " << pattern;
  return pattern;
}

struct Outcome {
  Bytes body;
  ReplyInfo info;
};

Outcome Fetch(const std::string& url, RequestOptions options = {}) {
  Outcome out;
  options.replyInfoOut = &out.info;
  options.timeoutSeconds = 30;
  out.body = TimedRequest(url, options);
  return out;
}

TEST(Network, HttpsTrustsOnlyWhatItIsTold) {
  const TestCertificate certificate(TempDirectory());
  TlsServer server(certificate, OkReply("secret"));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/s?wd=a";

  RequestOptions trusting;
  trusting.caFile = certificate.CertFile();
  const Outcome trusted = Fetch(url, trusting);
  EXPECT_EQ(trusted.body, "secret");
  EXPECT_EQ(trusted.info.failure, RequestFailure::kNone);
  EXPECT_EQ(trusted.info.status, 200);

  // The system's certificates do not know this one.
  const Outcome untrusted = Fetch(url);
  EXPECT_EQ(untrusted.body, "");
  EXPECT_EQ(untrusted.info.failure, RequestFailure::kCertificate);

  // A bundle that names another certificate does not help either.
  const TestCertificate other(TempDirectory());
  RequestOptions wrong;
  wrong.caFile = other.CertFile();
  EXPECT_EQ(Fetch(url, wrong).info.failure, RequestFailure::kCertificate);

  const auto heads = server.RequestHeads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /s?wd=a HTTP/1.1\r\nHost: 127.0.0.1:")) << heads[0];
}

TEST(Network, HttpsPagesShareOneConnection) {
  const TestCertificate certificate(TempDirectory());
  TlsServer server(certificate, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  RequestOptions options;
  options.caFile = certificate.CertFile();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Fetch(url, options).body, "ok");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(server.RequestHeads().size(), 20u);
}

TEST(Network, NewConnectionsResumeTheTlsSession) {
  const TestCertificate certificate(TempDirectory());
  TlsServer server(certificate, OkReply("ok"));  // "Connection: close": one per request
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  RequestOptions options;
  options.caFile = certificate.CertFile();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Fetch(url, options).body, "ok");
  EXPECT_EQ(server.ConnectionCount(), 5u);
  EXPECT_GE(server.ResumedCount(), 1u);
}

TEST(Network, ProxyCarriesPlainAndTlsRequests) {
  const TestCertificate certificate(TempDirectory());
  TlsServer secure(certificate, OkReply("tls"));
  LoopbackServer plain([](const RawRequest&) { return Reply{OkReply("plain")}; });
  TestProxy proxy("u", "p@ss:w");
  const std::string via = "http://u:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxy.Port());
  const std::string plainUrl = "http://" + plain.HostAndPort() + "/x";
  const std::string secureUrl = "https://127.0.0.1:" + std::to_string(secure.Port()) + "/y";

  RequestOptions options;
  options.proxy = via;
  options.caFile = certificate.CertFile();
  EXPECT_EQ(Fetch(plainUrl, options).body, "plain");
  EXPECT_EQ(Fetch(secureUrl, options).body, "tls");
  const auto lines = proxy.RequestLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET " + plainUrl + " HTTP/1.1");
  EXPECT_EQ(lines[1], "CONNECT 127.0.0.1:" + std::to_string(secure.Port()) + " HTTP/1.1");
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_EQ(secure.RequestHeads().size(), 1u);

  // A wrong password: the proxy refuses, and says so.
  RequestOptions refused = options;
  refused.proxy = "http://u:wrong@127.0.0.1:" + std::to_string(proxy.Port());
  for (const std::string& url : {plainUrl, secureUrl}) {
    SCOPED_TRACE(url);
    const Outcome got = Fetch(url, refused);
    EXPECT_EQ(got.info.failure, RequestFailure::kProxy);
  }
  EXPECT_EQ(plain.Requests().size(), 1u);

  // A proxy that is not there.
  int closedPort = 0;
  {
    LoopbackServer gone([](const RawRequest&) { return Reply{""}; });
    closedPort = gone.Port();
  }
  RequestOptions absent;
  absent.proxy = "http://127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(Fetch(plainUrl, absent).info.failure, RequestFailure::kProxy);
}

TEST(Network, SocksProxyResolvesTheNameItself) {
  const TestCertificate certificate(TempDirectory());
  TlsServer secure(certificate, OkReply("tls"));
  LoopbackServer plain([](const RawRequest&) { return Reply{OkReply("plain")}; });
  SocksProxy proxy("u", "pw");
  const std::string plainUrl = "http://" + plain.HostAndPort() + "/x";
  const std::string secureUrl = "https://127.0.0.1:" + std::to_string(secure.Port()) + "/y";

  RequestOptions options;
  options.proxy = "socks5h://u:pw@127.0.0.1:" + std::to_string(proxy.Port());
  options.caFile = certificate.CertFile();
  EXPECT_EQ(Fetch(plainUrl, options).body, "plain");
  EXPECT_EQ(Fetch(secureUrl, options).body, "tls");
  // The proxy was asked for each server; nothing reached them any other way.
  EXPECT_EQ(proxy.Targets(),
            (std::vector<std::string>{plain.HostAndPort(),
                                      "127.0.0.1:" + std::to_string(secure.Port())}));
  // An unresolvable name goes to the proxy too, and fails there.
  EXPECT_EQ(Fetch("http://nonexistent.invalid/", options).info.failure, RequestFailure::kProxy);
  EXPECT_EQ(proxy.Targets().back(), "nonexistent.invalid:80");

  options.proxy = "socks5h://u:wrong@127.0.0.1:" + std::to_string(proxy.Port());
  EXPECT_EQ(Fetch(plainUrl, options).info.failure, RequestFailure::kProxy);
  EXPECT_EQ(plain.Requests().size(), 1u);
}

TEST(Network, AgentTextReplacesTheClassicOne) {
  LoopbackServer server([](const RawRequest&) { return Reply{OkReply("ok")}; });
  RequestOptions options;
  options.userAgent = "Keldwick/1";
  Fetch("http://" + server.HostAndPort() + "/", options);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headerLines[1], "User-Agent: Keldwick/1");
}

}  // namespace
}  // namespace keldwick
