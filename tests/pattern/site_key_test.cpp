#include "pattern/site_key.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "pattern_test_support.h"

namespace keldwick {
namespace {

struct SiteKeyCase {
  std::string link;
  const char* decidingPass;
  std::string key;
};

// The worked examples, row for row.
const std::vector<SiteKeyCase>& WorkedExamples() {
  static const std::vector<SiteKeyCase> cases = {
      {"http://www.example.com/page.html", "first", "example.com"},
      {"http://www.example.com/", "first", "example.com"},
      {"http://blog.example.net/2011/05/post.html", "first", "example.net"},
      {"http://bbs.example.com.cn/thread-1.html", "first", "example.com.cn"},
      {"http://www.example.gov.cn/a/b.html", "first", "example.gov.cn"},
      {"http://a.b.c.d.example.org/x/y", "first", "b.c.d.example.org"},
      {"https://www.example.com/x", "first", "example.com"},
      {"http://example.com/", "host", "example.com"},
      {"http://example.com/a/b.html", "host", "example.com"},
      {"HTTP://EXAMPLE.COM/", "host, matched without regard to case", "EXAMPLE.COM"},
      {"http://example.com.cn/", "com.cn, no match", ""},
      {"http://example.com.cn/index.html", "com.cn, no match", ""},
      {"http://example.com.cn/a/b.c.d/", "com.cn", "com.cn/a/b.c.d"},
      {"HTTP://EXAMPLE.COM.CN/", "first (comparison with com.cn is case-sensitive)", "COM.CN"},
      {"http://www.example.com", "host, no match", ""},
      {"http://example.org", "host, no match", ""},
      {"https://example.com/", "host, no match (needs http://)", ""},
      {"http://www.example.com:8080/x", "host, no match", ""},
      {"http://example.com/page?ref=www.example.org/x", "first", "com/page?ref=www.example.org"},
      {"http://localhost/x.y/", "host", "localhost/x.y"},
  };
  return cases;
}

TEST(SiteKeyTest, WorkedExamples) {
  for (const SiteKeyCase& c : WorkedExamples()) {
    EXPECT_EQ(SiteKey(c.link), c.key) << c.link << " (deciding pass: " << c.decidingPass << ")";
  }
}

TEST(SiteKeyTest, EdgeRules) {
  EXPECT_EQ(SiteKey(""), "");

  std::vector<std::string> links;
  for (const SiteKeyCase& c : WorkedExamples()) links.push_back(c.link);
  const std::vector<std::string> more = {
      "http://www.example.com/新闻/1.html",
      "http://例子.中国/",
      "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com",
      "javascript:;",
      "/link?url=abc.def/",
      "http://a.b/",
  };
  links.insert(links.end(), more.begin(), more.end());
  for (const std::string& link : links) {
    const std::string key = SiteKey(link);
    if (key.empty()) continue;
    EXPECT_NE(link.find(key), std::string::npos) << link << " -> " << key;
    EXPECT_NE(key.find('.'), std::string::npos) << link << " -> " << key;
  }
}

// Short ASCII links are matched by hand; random mixes of the bytes and pieces
// the patterns turn on must give what the expressions give.
TEST(SiteKeyTest, HandMatchingAgreesWithTheExpressions) {
  const std::vector<std::string> pieces = {
      ".",       "/",       ":",       "h",      "t",    "p",     "w",  "c",  "o",   "m",
      "n",       "A",       "Z",       "Q",      "_",    "9",     "-",  "\n", "\r",  "?",
      "http://", "HTTP://", "hTtP://", "com.cn", "www.", ".com/", "中", "网", "\x81"};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int handMatched = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string link;
    for (int n = length(random); n > 0; --n) link += pieces[piece(random)];
    const bool ascii = link.find_first_of("中网\x81") == std::string::npos;
    handMatched += ascii && !detail::SiteKeyByExpressions(link).empty() ? 1 : 0;
    ASSERT_EQ(SiteKey(link), detail::SiteKeyByExpressions(link)) << link;
  }
  // The mix must reach keys often enough to test something.
  EXPECT_GT(handMatched, 1000);
  for (const SiteKeyCase& c : WorkedExamples()) {
    EXPECT_EQ(detail::SiteKeyByExpressions(c.link), c.key) << c.link;
  }
}

}  // namespace
}  // namespace keldwick
