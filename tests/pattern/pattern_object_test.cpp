#include "pattern/pattern_object.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pattern_test_support.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using test::Gbk;

struct MatchCase {
  const char* name;
  const char* pattern;
  std::string subject;  // UTF-8, handed over as GBK
  std::vector<std::string> wholeMatches;
  std::vector<std::string> group1;  // empty: the pattern has no group
  std::optional<bool> ignoreCase = std::nullopt;
  std::optional<bool> multiline = std::nullopt;
  std::optional<bool> global = std::nullopt;
};

TEST(PatternObjectTest, MatchesLikeTheComponent) {
  const std::vector<MatchCase> cases = {
      {"href in lower case matches HREF",
       R"~(href="(.*?)")~",
       R"(<A HREF="http://a.com/">)",
       {R"(HREF="http://a.com/")"},
       {"http://a.com/"}},
      {"case kept when ignore-case is off",
       R"~(href="(.*?)")~",
       R"(<A HREF="x"><a href="y">)",
       {R"(href="y")"},
       {"y"},
       false},
      {"lazy plus takes one and grows",
       "<b>(.+?)</b>",
       "<b>x</b><b>yz</b>",
       {"<b>x</b>", "<b>yz</b>"},
       {"x", "yz"}},
      {"lazy star may take nothing", "a(.*?)", "abc", {"a"}, {""}},
      {"dot takes a whole Chinese character", "x(.)", "x中文x", {"x中"}, {"中"}},
      {"dot takes no line feed", "a.b", "a\nb a\rb", {"a\rb"}, {}},
      {"\\w is ASCII only", R"((\w+))", "ab中cd_9é", {"ab", "cd_9"}, {"ab", "cd_9"}},
      {"caseless beyond ASCII letters", "α", "Α", {"Α"}, {}},
      {"global matches never overlap", "aba", "ababa", {"aba"}, {}},
      {"each search starts at the previous end", "aa", "aaaaa", {"aa", "aa"}, {}},
      {"empty match advances one character", "a*", "baa中", {"", "aa", "", ""}, {}},
      {"empty matches everywhere", "x*", "中c", {"", "", ""}, {}},
      {"first alternative found by backtracking wins", "(a|ab)(?:c|bcd)", "abcd", {"abcd"}, {"a"}},
      {"escaped punctuation is literal",
       R"~(\}\)"(\.)\w)~",
       R"~(}})".x})".)~",
       {R"~(})".x)~"},
       {"."}},
      {"multi-line on: ^ at each line", R"(^(\w))", "ab\ncd", {"a", "c"}, {"a", "c"}},
      {"multi-line off: ^ at the start only",
       R"(^(\w))",
       "ab\ncd",
       {"a"},
       {"a"},
       std::nullopt,
       false},
      {"multi-line off: $ only at the very end", "b$", "ab\n", {}, {}, std::nullopt, false},
      {"global off: first match only",
       R"(\d)",
       "a1b2",
       {"1"},
       {},
       std::nullopt,
       std::nullopt,
       false},
      {"no match", "z", "abc", {}, {}},
      {"empty subject", "a*", "", {""}, {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    PatternObject object;
    EXPECT_TRUE(object.Create(Gbk(c.pattern), c.ignoreCase, c.multiline, c.global));
    const auto count = static_cast<std::int32_t>(c.wholeMatches.size());
    EXPECT_EQ(object.Execute(Gbk(c.subject)), count);
    EXPECT_EQ(object.MatchCount(), count);
    EXPECT_EQ(object.SubMatchCount(), count == 0 || c.group1.empty() ? 0 : 1);
    for (std::int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(object.MatchText(i), Gbk(c.wholeMatches[i - 1])) << "match " << i;
      if (!c.group1.empty()) {
        EXPECT_EQ(object.SubMatch(i, 1), Gbk(c.group1[i - 1])) << "match " << i;
      }
    }
  }
}

TEST(PatternObjectTest, WorksOnGbkBytes) {
  PatternObject object;
  object.Create("x(.)");
  ASSERT_EQ(object.Execute("x\xD6\xD0\xCE\xC4"), 1);  // x中文 in GBK
  EXPECT_EQ(object.SubMatch(1, 1), "\xD6\xD0");
  EXPECT_EQ(object.MatchText(1), "x\xD6\xD0");

  // Bytes that form no GBK character still become characters to match over.
  object.Create("(a).");
  ASSERT_EQ(object.Execute("\xFF\x81\x7F"
                           "a\x81"),
            1);
  EXPECT_EQ(object.SubMatch(1, 1), "a");
}

TEST(PatternObjectTest, MissingMatchesAndGroupsGiveEmptyResults) {
  PatternObject fresh;
  EXPECT_EQ(fresh.GetPattern(), "");
  EXPECT_EQ(fresh.Execute("abc"), 0);
  EXPECT_EQ(fresh.SubMatch(1, 1), "");
  EXPECT_EQ(fresh.SubMatchCount(), 0);
  EXPECT_EQ(fresh.Replace("abc", "x"), "");

  PatternObject object;
  object.Create("(a)|(b)");
  EXPECT_EQ(object.SubMatchCount(), 0);
  EXPECT_EQ(object.Execute("zzz"), 0);
  EXPECT_EQ(object.SubMatch(1, 1), "");

  ASSERT_EQ(object.Execute("b"), 1);
  EXPECT_EQ(object.SubMatchCount(), 2);
  EXPECT_EQ(object.SubMatch(1, 1), "") << "a group that took no part";
  EXPECT_EQ(object.SubMatch(1, 2), "b");
  const std::vector<std::pair<std::int32_t, std::int32_t>> outside = {{0, 1}, {2, 1}, {-1, 1},
                                                                      {1, 0}, {1, 3}, {1, -1}};
  for (const auto& [match, group] : outside) {
    EXPECT_EQ(object.SubMatch(match, group), "") << match << "," << group;
  }
  EXPECT_EQ(object.MatchText(0), "");
  EXPECT_EQ(object.MatchText(2), "");
}

TEST(PatternObjectTest, PatternThatDoesNotCompileLeavesAUsableObject) {
  PatternObject object;
  for (const char* bad : {"(", "a{2,1}", "[z-a]", "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(object.Create(bad));
    EXPECT_EQ(object.GetPattern(), bad);
    EXPECT_EQ(object.Execute("((("), 0);
    EXPECT_EQ(object.MatchCount(), 0);
    EXPECT_EQ(object.MatchText(1), "");
    EXPECT_EQ(object.SubMatch(1, 1), "");
    EXPECT_EQ(object.SubMatchCount(), 0);
    EXPECT_EQ(object.Replace("(((", "x"), "");
  }
  object.Create("(a)");
  EXPECT_EQ(object.Execute("a"), 1);
}

TEST(PatternObjectTest, LaterCallsReplaceEarlierResults) {
  PatternObject object;
  object.Create(R"((\d+))");
  ASSERT_EQ(object.Execute("1 22 333"), 3);
  ASSERT_EQ(object.Execute("44"), 1);
  EXPECT_EQ(object.SubMatch(1, 1), "44");
  EXPECT_EQ(object.SubMatch(2, 1), "");

  object.Create("(x)");
  EXPECT_EQ(object.MatchCount(), 0);
  EXPECT_EQ(object.SubMatch(1, 1), "");
  EXPECT_EQ(object.GetPattern(), "(x)");
}

TEST(PatternObjectTest, CopySharesPatternAndMatchesUntilEitherStartsOver) {
  PatternObject source;
  source.Create(R"((\w)\d)");
  ASSERT_EQ(source.Execute("a1 b2"), 2);

  PatternObject copy = PatternObject::Copy(source);
  EXPECT_EQ(copy.GetPattern(), R"((\w)\d)");
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.SubMatchCount(), 1);
  EXPECT_EQ(copy.SubMatch(2, 1), "b");

  source.Create("z");
  source.Execute("zz");
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.SubMatch(1, 1), "a");
  EXPECT_EQ(copy.Execute("c3"), 1) << "the copy keeps its own pattern";
  EXPECT_EQ(copy.SubMatch(1, 1), "c");
  EXPECT_EQ(source.MatchCount(), 2);

  PatternObject second = PatternObject::Copy(copy);
  copy.Dispose();
  EXPECT_EQ(copy.GetPattern(), "");
  EXPECT_EQ(copy.SubMatch(1, 1), "");
  EXPECT_EQ(second.SubMatch(1, 1), "c");
}

TEST(PatternObjectTest, ReplaceExpandsExactlyTheDollarForms) {
  struct Case {
    const char* pattern;
    std::optional<bool> global;
    std::string text;
    std::string replacement;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"((\w+)@(\w+))", std::nullopt, "ab@cd ef@gh", "$2@$1", "cd@ab gh@ef"},
      {"o", std::nullopt, "foo", "[$&]", "f[o][o]"},
      {"o", false, "foo", "0", "f0o"},
      {"o", std::nullopt, "fo", "$$1", "f$1"},
      {"(o)", std::nullopt, "fo", "$0$2$9$x$", "f$0$2$9$x$"},
      {"(a)|(b)", std::nullopt, "ab", "<$1$2>", "<a><b>"},
      {"中", std::nullopt, "中文中", "[$&]", "[中]文[中]"},
      {"x*", std::nullopt, "ab", "-", "-a-b-"},
      {"z", std::nullopt, "文abc", "y", "文abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + std::string(" / ") + c.replacement);
    PatternObject object;
    object.Create(Gbk(c.pattern), std::nullopt, std::nullopt, c.global);
    EXPECT_EQ(object.Replace(Gbk(c.text), Gbk(c.replacement)), Gbk(c.expected));
    EXPECT_EQ(object.MatchCount(), 0) << "Replace leaves the fields alone";
  }
}

TEST(PatternObjectTest, MultiMegabyteSubjects) {
  // Several megabytes of page text with a link every 4 KB, among them one
  // whose value runs over half a megabyte.
  const std::string filler = Gbk(std::string(1000, 'x') + "中文内容，" + std::string(2000, 'y'));
  std::string page;
  std::int32_t links = 0;
  while (page.size() < 4 * 1024 * 1024) {
    page += filler;
    page += R"~(c({'fm':'as'})" href="http://www.site)~" + std::to_string(links) + R"(.com/">)";
    ++links;
  }
  page += R"~(})" href="http://long/)~" + std::string(600 * 1024, 'q') + "\"";
  ++links;

  PatternObject object;
  object.Create(test::kBaiduLinkPattern);
  ASSERT_EQ(object.Execute(page), links);
  EXPECT_EQ(object.SubMatch(1, 1), "http://www.site0.com/");
  EXPECT_EQ(object.SubMatch(links, 1).size(), 600 * 1024 + 12);

  // Each repetition of a capturing group leaves a backtracking point: far
  // more than the JIT stack holds, so matching must go on without the JIT.
  std::string pairs;
  for (int i = 0; i < 100 * 1024; ++i) pairs += "ab";
  pairs += 'c';
  object.Create("(a|b)*c");
  ASSERT_EQ(object.Execute(pairs), 1);
  EXPECT_EQ(object.MatchText(1).size(), pairs.size());
}

TEST(PatternObjectTest, LinkPatternsOnGbkResultSnippets) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string page;  // UTF-8, handed over as GBK
    std::vector<std::string> links;
  };
  const char* baidu = test::kBaiduLinkPattern;
  const char* sogou = test::kSogouLinkPattern;
  const std::vector<Case> cases = {
      {"Baidu results",
       baidu,
       R"(<table cellpadding="0" cellspacing="0" class="result" id="1"><tr><td class=f>)"
       R"(<h3 class="t"><a onmousedown="return c({'fm':'as','F':'778717EA','F1':'9D73F1E4',)"
       R"~('T':'1389852000','y':'FDFD6FBB'})" href="http://www.example.com/新闻/1.html" )~"
       R"(target="_blank"><em>示例</em>新闻_百度知道</a></h3><font size=-1>相关内容……)"
       R"(<span class="g">www.example.com/ 2014-01-16 </span></font></td></tr></table>)"
       "\r\n"
       R"~(<a onmousedown="return c({'fm':'as','T':'1'})" HREF="http://bbs.example.net/)~"
       R"(viewthread.php?tid=1&url=www.example.com" target="_blank">论坛</a>)"
       R"~(<a onmousedown="return user_c({'fm':'set','tab':'setting'})" href="javascript:;">)~"
       R"(设置</a><a href="/s?wd=example&pn=10" class="n">下一页&gt;</a>)",
       {"http://www.example.com/新闻/1.html",
        "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com", "javascript:;"}},
      {"Baidu pattern takes no href after other attributes",
       baidu,
       R"(<a href="http://www.example.com/" data-click="{'rsv_bdr':'0'}" target="_blank">)",
       {}},
      {"Sogou results",
       sogou,
       R"(<h3 class="pt"><a name="dttl" target="_blank" href="http://bbs.example.com.cn/)"
       R"(thread-1.html">论坛 - <em>示例</em></a></h3><div class="ft">摘要</div>)"
       R"(<h3 class="pt"><A NAME="DTTL" TARGET="_blank" HREF="http://例子.cn/">例子</A></h3>)",
       {"http://bbs.example.com.cn/thread-1.html", "http://例子.cn/"}},
      {"Sogou anchors with an id before href do not match",
       sogou,
       R"(<a name="dttl" target="_blank" id="uigs_d0_2" href="http://hotel.example.com/">)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternObject object;
    object.Create(c.pattern);
    const auto count = static_cast<std::int32_t>(c.links.size());
    ASSERT_EQ(object.Execute(Gbk(c.page)), count);
    for (std::int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(object.SubMatch(i, 1), Gbk(c.links[i - 1]));
    }
  }
}

}  // namespace
}  // namespace keldwick
