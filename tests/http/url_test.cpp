#include "http/url.h"

#include "http/proxy_url.h"

#include <gtest/gtest.h>

namespace keldwick {
namespace {

struct UrlCase {
  const char* url;
  const char* host;
  const char* hostWithPort;
  const char* path;
  std::int32_t port;
  const char* scheme = "http";
};

TEST(Url, TakesUrlsApart) {
  const UrlCase cases[] = {
      {"http://Example.Com:8080/x/y?z=1#f", "example.com", "example.com:8080", "/x/y?z=1#f", 8080},
      {"http://example.com", "example.com", "example.com", "/", 80},
      {"example.com/x", "example.com", "example.com", "/x", 80},
      // Only the lower-case schemes are known; anything else is read from the first byte.
      {"HTTP://example.com/x", "http", "http:", "//example.com/x", 0},
      {"https://example.com/x", "example.com", "example.com", "/x", 443, "https"},
      {"https://Example.com:8443", "example.com", "example.com:8443", "/", 8443, "https"},
      {"https://example.com:/x", "example.com", "example.com:", "/x", 0, "https"},
      // The first "http://" or "https://" anywhere decides.
      {"example.com/r?u=http://example.org/", "example.org", "example.org", "/", 80},
      {"example.com/r?u=https://example.org/", "example.org", "example.org", "/", 443, "https"},
      {"https://a.cn/r?u=http://example.org/", "a.cn", "a.cn", "/r?u=http://example.org/", 443,
       "https"},
      {"http://a.cn/r?u=https://example.org/", "a.cn", "a.cn", "/r?u=https://example.org/", 80},
      {"http://example.com:/x", "example.com", "example.com:", "/x", 0},
      {"http://example.com:8080x/y", "example.com", "example.com:8080x", "/y", 8080},
      {"http://example.com:  81/", "example.com", "example.com:  81", "/", 81},
      {"http://example.com:99999999999/", "example.com", "example.com:99999999999", "/",
       2147483647},
      // The host "p" also stands inside the scheme; the path is still the one behind the host.
      {"http://p/x", "p", "p", "/x", 80},
      {"http://www.p.cn/p.cn/?q=p.cn", "www.p.cn", "www.p.cn", "/p.cn/?q=p.cn", 80},
      {"", "", "", "/", 80},
      {"http://", "", "", "/", 80},
      {"http:///x", "", "", "/x", 80},
      // Double-byte characters keep their second bytes; the query is not encoded.
      {"http://A.cn/s?wd=\xC4\xE3\xBA\xC3 x", "a.cn", "a.cn", "/s?wd=\xC4\xE3\xBA\xC3 x", 80},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlHost(c.url, true), c.hostWithPort);
    EXPECT_EQ(UrlPath(c.url), c.path);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlScheme(c.url), c.scheme);
  }
}

// Every way of writing one host gives one text; a name IDNA refuses keeps
// its bytes.
TEST(Url, CanonicalHostIsOneFormPerHost) {
  const struct {
    const char* host;
    const char* canonical;
  } cases[] = {
      {"D.Evil.Test", "d.evil.test"},
      {"d.evil.test.", "d.evil.test"},
      {"d.evil.test..", "d.evil.test"},
      {"例子.evil.test", "xn--fsqu00a.evil.test"},
      {"例子.EVIL.test.", "xn--fsqu00a.evil.test"},
      {"XN--FSQU00A.evil.test", "xn--fsqu00a.evil.test"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "[::1]"},
      {"", ""},
      {"\xFF\xFE.test", "\xFF\xFE.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(CanonicalHost(c.host), c.canonical);
  }
}

TEST(ProxyUrl, TellsAProxyUrlFromEverythingElse) {
  const struct {
    const char* proxy;
    const char* problem;  // nullptr: usable
  } cases[] = {
      {"", nullptr},
      {"http://127.0.0.1:3128", nullptr},
      {"HTTP://proxy.example.test:3128/", nullptr},
      {"socks5h://u:p%40ss@127.0.0.1:1080", nullptr},
      {"https://[::1]:8443", nullptr},
      {"127.0.0.1:3128", nullptr},
      {"http://127.0.0.1", nullptr},
      {"http://127.0.0.1:3128\r", "a proxy URL holds no control byte"},
      {"http://127.0.0.1 :3128", "a proxy URL holds no space"},
      {"ftp://127.0.0.1:3128", "the scheme is not http, https, socks4, socks4a, socks5 or socks5h"},
      {"http://127.0.0.1:3128/x", "a proxy URL has no path"},
      {"http://127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:65536", "the port must be a number from 1 to 65535"},
      {"http://127.0.0.1:", "the port must be a number from 1 to 65535"},
      {"http://:3128", "the proxy host is missing"},
      {"http://u:p@", "the proxy host is missing"},
      {"http://[::1:3128", "unclosed '[' of an IPv6 address"},
      {"http://pro%78y:3128", "expected HOST:PORT"},
      {"http://代理.test:3128", "expected HOST:PORT"},
      {"http://[::1]x", "expected HOST:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(ProxyUrlProblem(c.proxy), c.problem == nullptr ? "" : c.problem);
  }
  EXPECT_EQ(ProxyUrlProblem(std::string_view("http://127.0.0.1:31\0"
                                             "28",
                                             22)),
            "a proxy URL holds no control byte");
}

// A password never shows, whatever it holds; the rest stays as given.
TEST(ProxyUrl, PasswordHidden) {
  const struct {
    const char* proxy;
    const char* shown;
  } cases[] = {
      {"http://user:secret@127.0.0.1:3128", "http://user:***@127.0.0.1:3128"},
      {"user:secret@127.0.0.1:3128", "user:***@127.0.0.1:3128"},
      {"socks5h://u:p@ss:w@rd@h:1080", "socks5h://u:***@h:1080"},
      {"http://user@h:3128", "http://user@h:3128"},
      {"http://h:3128", "http://h:3128"},
      {"direct", "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(ProxyWithoutPassword(c.proxy), c.shown);
  }
}

// Links as pages give them, made absolute against the page's URL.
TEST(Url, AbsoluteLinks) {
  struct Absolute {
    std::string link, base, out;
  };
  const std::string base = "https://h.test:8443/a/b/c?x=1#f";
  for (const Absolute& c : std::vector<Absolute>{
           {"http://o.test/", base, "http://o.test/"},
           {"HTTPS://o.test/", base, "HTTPS://o.test/"},
           {"//o.test/p", base, "https://o.test/p"},
           {"/p?q", base, "https://h.test:8443/p?q"},
           {"?y=2", base, "https://h.test:8443/a/b/c?y=2"},
           {"d?e", base, "https://h.test:8443/a/b/d?e"},
           {"d", "http://h.test", "http://h.test/d"},
           {"javascript:void(0)", base, "javascript:void(0)"},
       }) {
    EXPECT_EQ(AbsoluteLink(c.link, c.base), c.out) << c.link;
  }
}

// The walk's host of a link: only http(s) and scheme-relative links have
// one, without user or port, "www." kept.
TEST(Url, HostOfLink) {
  const struct {
    const char* link;
    const char* host;
  } cases[] = {
      {"http://WWW.Example.com:8080/x", "www.example.com"},
      {"HTTPS://user:pw@a.test./?q", "a.test"},
      {"//b.test#f", "b.test"},
      {"http://[::1]:80/", "[::1]"},
      {"ftp://c.test/", ""},
      {"/relative", ""},
      {"http://\xE4\xBE\x8B\xE5\xAD\x90.test/", "xn--fsqu00a.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(HostOfLink(c.link), c.host);
  }
}

TEST(Url, PortNumbers) {
  for (const char* port : {"1", "80", "65535", "00080"}) EXPECT_TRUE(IsPortNumber(port)) << port;
  for (const char* port : {"", "0", "65536", "123456", "8o", "-1", " 80"}) {
    EXPECT_FALSE(IsPortNumber(port)) << port;
  }
}

}  // namespace
TEST(SiteHost, CaseAndWwwDoNotCount) {
  const struct {
    const char* link;
    const char* host;
  } cases[] = {
      {"http://www.Example.com/a", "example.com"},
      {"https://EXAMPLE.com:8080/?x", "example.com"},
      {"http://user:pw@www.example.com#top", "example.com"},
      {"http://www2.example.com/", "www2.example.com"},
      {"http://[::1]:80/x", "[::1]"},
      {"//cdn.example.com/x", "cdn.example.com"},
      // GBK bytes as the output file holds them: the name in its IDNA form.
      {"http://bbs.\xC0\xFD.cn/", "bbs.xn--fsq.cn"},
      {"http://bbs.xn--fsq.cn./", "bbs.xn--fsq.cn"},
      {"/relative/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteHost(c.link), c.host) << c.link;
}

}  // namespace keldwick
