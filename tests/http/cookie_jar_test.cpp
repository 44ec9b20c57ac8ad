/*
 * Checks CookieJar through a table of cases. Each case feeds Set-Cookie replies into a fresh jar
 * and compares the Cookie text the jar builds for one URL, which covers replacement, path, domain,
 * Secure and expiry rules. Two extra checks show that Max-Age counts from the time of storing. A
 * second test reads three date forms through CookieDate and expects -1 for text it cannot read.
 */
#include "http/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldwick {
namespace {

constexpr std::int64_t kNow = 1797472800;  // 2026-12-17T02:00:00Z

// One server reply: the URL it came from and its header lines, each ended by CR LF.
struct Reply {
  std::string url;
  std::string headers;  // Set-Cookie lines as the exchange hands them back
};

// Replies one after another, then what goes back to `url`.
Text After(const std::vector<Reply>& replies, const std::string& url, std::int64_t now = kNow) {
  // A fresh jar per call, so no case sees the cookies of another.
  CookieJar jar;
  for (const Reply& reply : replies) {
    // Every reply is stored at kNow while the header is asked for at `now`, so a Max-Age counts
    // from kNow; the two checks at the end of the test rely on this.
    jar.Store("HTTP/1.1 200 OK\r\n" + reply.headers + "\r\n", reply.url, kNow);
  }
  return jar.HeaderFor(url, now);
}

TEST(CookieJar, KeepsOneCookiePerNameDomainAndPath) {
  const std::string a = "https://www.e.test/s?q=1";
  const struct {
    const char* name;
    std::vector<Reply> replies;
    std::string url;
    std::string header;
  } cases[] = {
      {"a later value replaces",
       {{a, "Set-Cookie:  sid=abc1\r\n"}, {a, "Set-Cookie:  sid=abc2\r\n"}},
       a,
       "sid=abc2"},
      {"in one reply too",
       {{a, "Set-Cookie:  sid=abc1; Path=/\r\nSet-Cookie: sid=abc2; path=/\r\n"}},
       a,
       "sid=abc2"},
      {"one space after each ;",
       {{a, "Set-Cookie:  a=1\r\nSet-Cookie:  b=2\r\nSet-Cookie:  c=3\r\n"}},
       a,
       "a=1; b=2; c=3"},
      {"replaced in place",
       {{a, "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nset-cookie: A=0\r\n"},
        {a, "Set-Cookie: a=9\r\n"}},
       a,
       "a=9; b=2; A=0"},
      {"other paths are other cookies",
       {{a, "Set-Cookie: sid=1; Path=/\r\nSet-Cookie: sid=2; Path=/s\r\n"}},
       a,
       "sid=2; sid=1"},
      {"a path that does not match", {{a, "Set-Cookie: sid=1; Path=/other\r\n"}}, a, ""},
      {"the default path is the directory",
       {{"https://www.e.test/dir/page", "Set-Cookie: d=1\r\n"}},
       "https://www.e.test/dir/x",
       "d=1"},
      {"nor below it",
       {{"https://www.e.test/dir/page", "Set-Cookie: d=1\r\n"}},
       "https://www.e.test/dirt",
       ""},
      {"host only", {{a, "Set-Cookie: h=1\r\n"}}, "https://e.test/s", ""},
      {"a domain cookie reaches the subdomains",
       {{a, "Set-Cookie: d=1; Domain=.E.test\r\n"}},
       "https://img.e.test/",
       "d=1"},
      {"another site's domain is refused",
       {{a, "Set-Cookie: d=1; Domain=other.test\r\n"}},
       "https://other.test/",
       ""},
      {"host-only and domain cookies of one name are two",
       {{a, "Set-Cookie: x=host\r\nSet-Cookie: x=dom; Domain=e.test\r\n"}},
       a,
       "x=host; x=dom"},
      {"secure goes over https only",
       {{a, "Set-Cookie: s=1; Secure\r\n"}},
       "http://www.e.test/s",
       ""},
      {"max-age 0 removes",
       {{a, "Set-Cookie: sid=1\r\n"}, {a, "Set-Cookie: sid=; Max-Age=0\r\n"}},
       a,
       ""},
      {"a past date removes",
       {{a, "Set-Cookie: sid=1\r\nSet-Cookie: t=2\r\n"},
        {a, "Set-Cookie: sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"}},
       a,
       "t=2"},
      {"a future date keeps",
       {{a, "Set-Cookie: sid=1; expires=Wed, 21-Oct-2099 07:28:00 GMT\r\n"}},
       a,
       "sid=1"},
      {"no = is no cookie", {{a, "Set-Cookie: justtext\r\nSet-Cookie: =v\r\n"}}, a, ""},
  };
  // Each case gets its own jar through After; SCOPED_TRACE names the case that fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(After(c.replies, c.url), c.header);
  }
  // Max-Age=60 stored at kNow still goes out 59 seconds later, but at exactly kNow + 60 it counts
  // as expired.
  EXPECT_EQ(After({{a, "Set-Cookie: m=1; Max-Age=60\r\n"}}, a, kNow + 59), "m=1");
  EXPECT_EQ(After({{a, "Set-Cookie: m=1; Max-Age=60\r\n"}}, a, kNow + 60), "");
}

TEST(CookieJar, ReadsTheDateForms) {
  EXPECT_EQ(CookieDate("Thu, 17 Dec 2026 02:00:00 GMT"), kNow);
  EXPECT_EQ(CookieDate("Thursday, 17-Dec-26 02:00:00 GMT"), kNow);
  EXPECT_EQ(CookieDate("Thu Dec 17 02:00:00 2026"), kNow);
  // The epoch itself reads as 0, so -1, not 0, marks text that is no date.
  EXPECT_EQ(CookieDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(CookieDate("tomorrow"), -1);
  // A day past the end of the month is refused with -1 rather than rolled over into the next
  // month.
  EXPECT_EQ(CookieDate("Thu, 32 Dec 2026 02:00:00 GMT"), -1);
}

}  // namespace
}  // namespace keldwick
