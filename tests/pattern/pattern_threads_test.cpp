#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pattern/pattern_object.h"
#include "pattern/site_key.h"
#include "pattern_test_support.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// Jobs run on threads of their own, each with its own objects over the same
// few patterns.
TEST(PatternThreadsTest, JobsOnSeveralThreadsGetTheSameLinks) {
  const std::string body = test::ReadPage("yahoo-1.html");
  ASSERT_FALSE(body.empty());
  const Text page = Utf8ToGbk(body).Bytes();
  const auto collect = [&page] {
    std::vector<Text> keys;
    PatternObject object;
    object.Create(test::kBaiduLinkPattern);
    const std::int32_t count = object.Execute(page);
    for (std::int32_t i = 1; i <= count; ++i) keys.push_back(SiteKey(object.SubMatch(i, 1)));
    return keys;
  };
  const std::vector<Text> expected = collect();
  ASSERT_EQ(expected.size(), 29U);
  EXPECT_EQ(expected[0], "yahoo.cn");

  std::vector<std::vector<Text>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, &collect] {
      for (int round = 0; round < 5; ++round) result = collect();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace keldwick
