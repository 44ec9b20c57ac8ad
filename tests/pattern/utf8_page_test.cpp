#include "pattern/utf8_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/pattern_object.h"
#include "pattern_test_support.h"

namespace keldwick {
namespace {

TEST(Utf8ToAnsiTest, ConvertsUpToTheFirstZero) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string body;
    std::string gbk;
  };
  const std::vector<Case> cases = {
      {"empty body", "", ""},
      {"plain ASCII ending in a line feed", "<a href=\"x\">next</a>\n", "<a href=\"x\">next</a>\n"},
      {"next-page marker and a line feed", "\xE4\xB8\x8B\xE4\xB8\x80\xE9\xA1\xB5\n",
       "\xCF\xC2\xD2\xBB\xD2\xB3\n"},
      {"ends in the last byte of a character", "a\xE4\xB8\x8B\xE4\xB8\x80\xE9\xA1\xB5",
       "a\xCF\xC2\xD2\xBB\xD2\xB3"},
      {"zero byte in the middle", "ab\0cd\xE4\xB8\x8B"s, "ab"},
      {"zero byte first", "\0abc"s, ""},
      {"last byte 0x7F", "ab\x7F", "ab\x7F"},
      {"character without a GBK form", "a\xF0\x9F\x98\x80z", "a?z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.body), c.gbk) << c.name;
  }
}

TEST(Utf8ToAnsiTest, YahooPageGivesItsLinksToTheLinkPattern) {
  const std::string body = test::ReadPage("yahoo-1.html");
  ASSERT_FALSE(body.empty());
  const Text page = Utf8ToAnsi(body);
  EXPECT_NE(page.find(test::Gbk("下一页")), std::string::npos);

  PatternObject object;
  object.Create(test::kBaiduLinkPattern);
  ASSERT_EQ(object.Execute(page), 29);
  EXPECT_EQ(object.SubMatch(1, 1), "http://news.yahoo.cn/s?q=%E6%96%87%E5%AD%A6%E5%9F%8E");
}

}  // namespace
}  // namespace keldwick
