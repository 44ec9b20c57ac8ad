#include "http/cookies.h"

#include <gtest/gtest.h>

namespace keldwick {
namespace {

struct MergeCase {
  const char* cookies;
  const char* headers;
  const char* merged;
};

TEST(Cookies, MergesSetCookieLines) {
  const MergeCase cases[] = {
      // The worker's rewrite leaves two spaces: the names keep one, and only the leading ";"
      // of the first append goes.
      {"", "Set-Cookie:  a=1; path=/\r\nSet-Cookie:  b=2\r\n", "  a=1;  b=2"},
      {"", "Set-Cookie: a=1; path=/\r\n", " a=1"},
      {"  a=1;  b=2", "Set-Cookie:  b=3\r\n", "a=1;  b=3"},
      {"a=1; b=2", "Set-Cookie:  b=3\r\n", "a=1; b=2;  b=3"},
      {"a=1", "set-cookie:  b=2\r\n", "a=1"},
      {";x=1", "HTTP/1.1 200 OK\r\nServer: s\r\n\r\n", "x=1"},
      {"; x=1", "", " x=1"},
      {"",
       "HTTP/1.1 200 OK\r\nSet-Cookie:  BAIDUID=AB:FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; "
       "path=/; domain=.baidu.com\r\nContent-Type: text/html\r\n\r\n",
       "  BAIDUID=AB:FG=1"},
      // The cookie text begins with the name: replaced in place, attributes dropped.
      {"a=1; b=2", "Set-Cookie: a=5; path=/", "a=5; b=2"},
      // " a" is found neither at the trimmed start nor behind "; ": appended again.
      {" a=1", "Set-Cookie:  a=7\r\n", " a=1;  a=7"},
      // Without "=" the name is empty and the value is the line from its second byte.
      {"", "Set-Cookie:  novalue\r\n", " =et-Cookie:  novalue"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(std::string(c.cookies) + " | " + c.headers);
    EXPECT_EQ(MergeSetCookies(c.cookies, c.headers), c.merged);
  }
}

TEST(Cookies, SplitsHeaderBlocksByteWise) {
  EXPECT_EQ(SplitHeaderLines(""), TextList{""});
  EXPECT_EQ(SplitHeaderLines("a"), TextList{"a"});
  EXPECT_EQ(SplitHeaderLines("a\r\nb"), (TextList{"a", "b"}));
  EXPECT_EQ(SplitHeaderLines("\r\na\r\n\r\nb\r\n"), (TextList{"", "a", "", "b"}));
  EXPECT_EQ(SplitHeaderLines("a\r\n\r\n"), (TextList{"a", ""}));
  // A lead byte right before CR LF does not swallow the CR.
  EXPECT_EQ(SplitHeaderLines("X: \xC4\r\nY"), (TextList{"X: \xC4", "Y"}));
}

TEST(Cookies, MergeSteps) {
  EXPECT_EQ(SetCookieName("Set-Cookie:  a=1"), " a");
  EXPECT_EQ(SetCookieName("Set-Cookie: =1"), "");
  EXPECT_EQ(SetCookieName("Set-Cookie: a"), "");
  EXPECT_EQ(SetCookieName("X-Set-Cookie: ab=1"), ": ab");
  EXPECT_EQ(SetCookieName("Cookie: a=1"), "");

  EXPECT_EQ(ValueAfterName("a=1; b=2", "b"), "2");
  EXPECT_EQ(ValueAfterName("a=1; b=2", "a"), "1");
  EXPECT_EQ(ValueAfterName("a=1\r\nb=2", "a"), "1");
  EXPECT_EQ(ValueAfterName("a=1", "c"), "");
  EXPECT_EQ(ValueAfterName("xa=1", ""), "a=1");

  EXPECT_EQ(MergeCookiePair("b=3", "a=1; b=2; c=4"), "a=1; b=3; c=4");
  EXPECT_EQ(MergeCookiePair("a=3", "  a=1; b=2"), "a=3; b=2");
  EXPECT_EQ(MergeCookiePair("c=3", "a=1"), "a=1; c=3");
  EXPECT_EQ(MergeCookiePair("c=3", ""), "; c=3");
}

}  // namespace
}  // namespace keldwick
