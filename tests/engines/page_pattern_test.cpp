// A page pattern's search is bounded: a pattern that backtracks without end
// hits its limit, one whose work grows with the square of the page runs out
// of its budget or is stopped, and each of these is told apart from "no
// more matches".
#include "engines/page_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace keldwick {
namespace {

using Clock = std::chrono::steady_clock;

const MatchBudget kNoLimit{};

std::vector<std::string> Matches(const PagePattern& pattern, std::string_view page, MatchStop& stop,
                                 const MatchBudget* budget = nullptr) {
  std::vector<std::string> found;
  stop = pattern.ForEachMatch(
      page,
      [&](const std::string_view* groups, std::size_t count) {
        found.emplace_back(count > 0 ? groups[0] : std::string_view());
      },
      budget);
  return found;
}

// The quadratic page of a hostile server: an opening tag without its ">",
// again and again, under a pattern that looks for the ">" from each one.
std::string QuadraticPage(std::size_t bytes) {
  std::string page;
  while (page.size() < bytes) page += "<div class=\"result c-container\" ";
  return page;
}

// Each start position reads on to the end of the page, a lookahead at every
// character, and none of the library's shortcuts sees that no match can end:
// seconds for a page of 256 KiB, each start position well within the match
// limit.
constexpr const char* kQuadraticPattern = R"re(<div(?:(?!mu=).)*+mu=)re";

TEST(PagePattern, CatastrophicBacktrackingIsAMatchLimitNotTheEnd) {
  const PagePattern pattern(R"re(<a class="r" href="((?:[\w.:/?=-]+/?)+)")re", true);
  ASSERT_TRUE(pattern.Valid());
  const std::string page = R"(<a class="r" href="http://a.test/1">)"
                           R"(<a class="r" href=")" +
                           std::string(40, 'a') + R"(!">)" +
                           R"(<a class="r" href="http://b.test/">)";
  MatchStop stop = MatchStop::kNone;
  const std::vector<std::string> found = Matches(pattern, page, stop);
  EXPECT_EQ(stop, MatchStop::kMatchLimit);
  EXPECT_EQ(found, std::vector<std::string>{"http://a.test/1"});
  bool any = true;
  EXPECT_EQ(pattern.Search(page.substr(page.find("aaaa") - 19), MatchBudget{}, any),
            MatchStop::kMatchLimit);
  EXPECT_FALSE(any);
  EXPECT_EQ(MatchStopText(MatchStop::kMatchLimit), "正则表达式超出匹配上限");
}

TEST(PagePattern, BudgetAndStopEndAQuadraticSearchAtOnce) {
  const PagePattern pattern(kQuadraticPattern, true);
  ASSERT_TRUE(pattern.Valid());
  const std::string page = QuadraticPage(std::size_t{256} << 10);
  struct Case {
    const char* name;
    double deadlineSeconds;
    double stopAfterSeconds;  // < 0: never
    MatchStop expected;
  };
  for (const Case& c : {Case{"budget", 0.2, -1, MatchStop::kTimeBudget},
                        Case{"stop", 60, 0.2, MatchStop::kStopped}}) {
    SCOPED_TRACE(c.name);
    const Clock::time_point begin = Clock::now();
    MatchBudget budget;
    budget.deadline = begin + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(c.deadlineSeconds));
    if (c.stopAfterSeconds >= 0) {
      budget.stop = [&] {
        return Clock::now() - begin > std::chrono::duration<double>(c.stopAfterSeconds);
      };
    }
    MatchStop stop = MatchStop::kNone;
    EXPECT_TRUE(Matches(pattern, page, stop, &budget).empty());
    EXPECT_EQ(stop, c.expected);
    // Well within a second of the deadline or the stop (the sanitizer builds
    // run several times slower).
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 1.5);
    bool found = true;
    EXPECT_EQ(pattern.Search(page, budget, found), c.expected);
    EXPECT_FALSE(found);
  }
}

// A search with a budget, which tries the start positions a window at a
// time, finds what one without finds, whatever the pattern begins or ends
// with and wherever a match, a lookbehind or a character meets the end of a
// window (the first takes 16 KiB of start positions).
TEST(PagePattern, PatternsMatchAsWritten) {
  struct Case {
    const char* pattern;
    std::string page;
    std::vector<std::string> found;  // group 1 of each match
  };
  const std::string filler(16383, '.');
  const std::vector<Case> cases = {
      {"a(b)|c(d)", "ab cd", {"b", ""}},
      {"(*UTF)(*LIMIT_MATCH=100000)x(.)", "xyxz", {"y", "z"}},
      {R"(\Q(a)\E(.)|\Q[q)", "(a)1 [q", {"1", ""}},
      {"(?x) ( b ) # a comment", "abc", {"b"}},
      {"(?i)(X)", "x", {"x"}},
      {"^(l)", "l\nl", {"l", "l"}},
      {"x(.)", filler + "xyxz" + filler + filler + "x1", {"y", "z", "1"}},
      {"(?<=a)(b)", filler + "ab" + filler + "aab", {"b", "b"}},
      {"^(l)", filler + "\nl" + filler + "\nl", {"l", "l"}},
      {"(中|z)", filler + "中z", {"中", "z"}},
      // The first start position after the first window, with a lookbehind.
      {"x(.)", filler + "..x1", {"1"}},
      {"(?<=\\.)(中)", filler + "..中", {"中"}},
      {"\\G(.)", "ab", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const PagePattern pattern(c.pattern, false);
    ASSERT_TRUE(pattern.Valid());
    for (const MatchBudget* budget : {static_cast<const MatchBudget*>(nullptr), &kNoLimit}) {
      MatchStop stop = MatchStop::kError;
      EXPECT_EQ(Matches(pattern, c.page, stop, budget), c.found);
      EXPECT_EQ(stop, MatchStop::kNone);
    }
  }
  EXPECT_FALSE(PagePattern("a)(b", false).Valid()) << "wrapping must not mend a bad pattern";
}

}  // namespace
}  // namespace keldwick
