/*
 * Tests AddIfAbsent on a ResultList: a link is added only when no byte-equal link is already in
 * the list, first occurrences keep their order, Count agrees with Items, and Clear empties the
 * list so that earlier links can be added again.
 */
#include "engines/result_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldwick {
namespace {

TEST(AddIfAbsent, KeepsFirstOccurrencesInOrderByteWise) {
  struct Case {
    const char* name;
    std::vector<std::string> added;
    std::vector<std::string> expected;
  };
  // Byte-wise: links differing only in letter case both stay, and so do two-byte GBK links whose
  // lead bytes match and whose trail bytes differ.
  const std::vector<Case> cases = {
      {"same link twice", {"http://a/", "http://a/"}, {"http://a/"}},
      {"letter case differs", {"http://a/X", "http://a/x"}, {"http://a/X", "http://a/x"}},
      {"equal to the third of five", {"1", "2", "3", "4", "5", "3"}, {"1", "2", "3", "4", "5"}},
      {"empty link once", {"", "x", ""}, {"", "x"}},
      {"GBK second bytes matter", {"\xB0\xA1", "\xB0\xA2", "\xB0\xA1"}, {"\xB0\xA1", "\xB0\xA2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultList list;
    for (const std::string& link : c.added) AddIfAbsent(link, list);
    EXPECT_EQ(list.Items(), c.expected);
    // Count returns std::int32_t, so the expected size is cast to match.
    EXPECT_EQ(list.Count(), static_cast<std::int32_t>(c.expected.size()));
  }
}

TEST(AddIfAbsent, ClearForgetsEarlierLinks) {
  ResultList list;
  AddIfAbsent("http://a/", list);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  AddIfAbsent("http://a/", list);
  EXPECT_EQ(list.Items(), TextList{"http://a/"});
}

TEST(AddIfAbsent, ManyLinksStayUniqueAndOrdered) {
  ResultList list;
  // The second round repeats all 50000 links and must add none of them.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 50000; ++i)
      AddIfAbsent("http://bbs.example.net/t-" + std::to_string(i), list);
  }
  ASSERT_EQ(list.Count(), 50000);
  EXPECT_EQ(list.Items().front(), "http://bbs.example.net/t-0");
  EXPECT_EQ(list.Items().back(), "http://bbs.example.net/t-49999");
}

}  // namespace
}  // namespace keldwick
