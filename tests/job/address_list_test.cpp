#include "job/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldwick {
namespace {

TEST(AddressList, LinesAsPastedBecomeTheAddressesTheyMean) {
  const struct {
    const char* line;
    const char* address;
  } cases[] = {
      {"  ws.test   ", "ws.test"},
      {"\tsite04.test\t", "site04.test"},
      {"\xE3\x80\x80"
       "a.test",
       "a.test"},  // an ideographic space
      {"http://www.site03.test/", "www.site03.test"},
      {"HTTPS://a.test", "a.test"},
      {"a.test/", "a.test"},
      {"example.com/blog", "example.com/blog"},  // a path is a needle of its own
      {"example.com/blog/", "example.com/blog/"},
      {"/", "/"},
      {"http://", "http://"},
      {"ftp://a.test/", "ftp://a.test/"},
      {"SITE05.test", "SITE05.test"},
      {"例子.test/", "例子.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TidyAddress(c.line), c.address) << c.line;
  }
}

TEST(AddressList, BlankAndRepeatedLinesAreLeftOutAndEachChangeIsSaidOnce) {
  const AddressList list =
      TidyAddressList({"  http://www.example.com/ ", "example.com", "", " \t", "WWW.EXAMPLE.COM",
                       "https://example.com/", "a.test", "www.example.com"});
  EXPECT_EQ(list.addresses, (std::vector<std::string>{"www.example.com", "example.com", "a.test"}));
  EXPECT_EQ(list.changes, (std::vector<std::string>{
                              "已去掉 1 个网址两边的空白",
                              "已去掉 1 个网址开头的 http:// 或 https://",
                              "已去掉 1 个网址末尾的 /",
                              "已跳过 2 个空行",
                              "已去掉 3 个重复网址",
                          }));
  // A list that needs no tidying yields no change lines at all.
  EXPECT_TRUE(TidyAddressList({"a.test", "b.test"}).changes.empty());
}

}  // namespace
}  // namespace keldwick
