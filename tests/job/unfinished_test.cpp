// Which addresses a job leaves unfinished, from what it showed and
// recorded, and the file that keeps them.
#include "job/unfinished.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "temp_dir.h"

namespace keldwick {
namespace {

using Lines = std::vector<std::string>;

JobEvent Event(JobEvent::Kind kind, const std::string& address) {
  JobEvent event;
  event.kind = kind;
  event.address = address;
  return event;
}

TEST(Unfinished, TrackerFollowsTheJob) {
  const struct {
    const char* name;
    std::vector<std::string> progress;  // UTF-8 progress texts, in order
    std::vector<JobEvent> events;       // recorded after them
    Lines cutShort;
    Lines afterEnd;
  } cases[] = {
      {"nothing shown yet", {}, {}, {"a.cn", "网站.cn", "b.a.cn", "c.cn"}, {}},
      {"third line under way",
       {"当前分析百度数据中：a.cn 1", "当前分析百度数据中：网站.cn 2",
        "当前分析搜狗数据中：b.a.cn 1"},
       {},
       {"b.a.cn", "c.cn"},
       {}},
      // "a.cn" is part of "b.a.cn" and "a.cn.net", never named by them.
      {"whole names only", {"x：b.a.cn 1", "a.cn.net"}, {}, {"b.a.cn", "c.cn"}, {}},
      {"never backwards", {"x：b.a.cn 1", "x a.cn 1"}, {}, {"b.a.cn", "c.cn"}, {}},
      {"a block fixes the first unfinished line",
       {"x 网站.cn 1"},
       {Event(JobEvent::Kind::kLink, "网站.cn"), Event(JobEvent::Kind::kBlock, "网站.cn"),
        Event(JobEvent::Kind::kLink, "c.cn")},
       {"网站.cn", "b.a.cn", "c.cn"},
       {"网站.cn", "b.a.cn", "c.cn"}},
      {"links of another job's address change nothing",
       {"x b.a.cn 1"},
       {Event(JobEvent::Kind::kLink, "other.cn")},
       {"b.a.cn", "c.cn"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddressTracker tracker;
    tracker.SetInput("a.cn\r\n网站.cn\r\n\r\nb.a.cn\r\nc.cn\r\n");
    for (const std::string& text : c.progress) tracker.SawProgress(text);
    tracker.SawEvents(c.events);
    EXPECT_EQ(tracker.CutShort(), c.cutShort);
    EXPECT_EQ(tracker.AfterEnd(), c.afterEnd);
    EXPECT_EQ(tracker.Blocked(), !c.afterEnd.empty());
    // Once the job has walked every line, only a block leaves any.
    tracker.SawEnd();
    EXPECT_EQ(tracker.CutShort(), c.afterEnd);
    // What the job itself names at its return wins.
    tracker.SawOutcome({"c.cn", ""});
    EXPECT_EQ(tracker.CutShort(), Lines{"c.cn"});
  }
}

TEST(Unfinished, FileRoundTrip) {
  test::TempDir dir;
  const std::string path = dir.File("keldwick-unfinished.txt");
  EXPECT_TRUE(ReadUnfinished(path).empty());
  ASSERT_EQ(WriteUnfinished(path, {"a.cn", "网站.cn"}, SpecialTarget::kRefuse), "");
  EXPECT_EQ(test::ReadWholeFile(path), "a.cn\n网站.cn\n");
  EXPECT_EQ(ReadUnfinished(path), (Lines{"a.cn", "网站.cn"}));
  test::WriteWholeFile(path, "x.cn\r\n\r\ny.cn");
  EXPECT_EQ(ReadUnfinished(path), (Lines{"x.cn", "y.cn"}));
  ASSERT_EQ(WriteUnfinished(path, {}, SpecialTarget::kRefuse), "");
  EXPECT_EQ(test::ReadWholeFile(path), "");
  EXPECT_EQ(WriteUnfinished(dir.File("missing/dir/file"), {"a"}, SpecialTarget::kRefuse),
            ErrorText(ENOENT));
}

// With the walks that finished each address the file gets a header line and
// a tab-led line per walk; without any it stays a plain list, and a plain
// list is read as addresses with nothing finished.
TEST(Unfinished, FinishedWalksRoundTrip) {
  using Addresses = std::vector<UnfinishedAddress>;
  const std::string header = std::string(kUnfinishedHeader) + "\n";
  const struct {
    const char* name;
    Addresses addresses;
    std::string text;
  } cases[] = {
      {"nothing finished: a plain list", {{"a.cn", {}}, {"网站.cn", {}}}, "a.cn\n网站.cn\n"},
      {"finished walks",
       {{"a.cn", {{"baidu", "{address}"}, {"sogou", "\"{address}\" 留言板"}}}, {"b.cn", {}}},
       header + "a.cn\n\tbaidu\t{address}\n\tsogou\t\"{address}\" 留言板\nb.cn\n"},
      {"none", {}, ""},
      // What could be taken for a record, or for the header, reads back as
      // the address it is.
      {"addresses that start with a tab or a backslash",
       {{"a.cn", {{"blk", "{address}"}}},
        {"\tblk\ta.cn", {}},
        {"\twww.tab.cn", {{"baidu", "{address}"}}},
        {"\\b.cn", {}}},
       header + "a.cn\n\tblk\t{address}\n\\\tblk\ta.cn\n\\\twww.tab.cn\n\tbaidu\t{address}\n"
                "\\\\b.cn\n"},
      {"a plain list that starts with the header's text",
       {{std::string(kUnfinishedHeader), {}}, {"\ta.cn", {}}},
       header + header + "\\\ta.cn\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnfinishedText(c.addresses), c.text);
    EXPECT_EQ(ParseUnfinishedAddresses(c.text), c.addresses);
    test::TempDir dir;
    ASSERT_EQ(WriteUnfinishedAddresses(dir.File("u.txt"), c.addresses, SpecialTarget::kRefuse), "");
    EXPECT_EQ(test::ReadWholeFile(dir.File("u.txt")), c.text);
  }
  // Read leniently: CR LF, empty lines, a walk line before any address or
  // without its second tab; a tab-led line of a plain list is an address.
  EXPECT_EQ(ParseUnfinishedAddresses(header + "\tbaidu\tx\r\n\r\na.cn\r\n\tsogou\r\n"
                                              "\tso360\t\r\n"),
            (Addresses{{"a.cn", {{"so360", ""}}}}));
  EXPECT_EQ(ParseUnfinishedAddresses("\tbaidu\tx\na.cn\n"),
            (Addresses{{"\tbaidu\tx", {}}, {"a.cn", {}}}));
  EXPECT_EQ(ParseUnfinished(header + "a.cn\n\tbaidu\t{address}\n"), Lines{"a.cn"});
}

}  // namespace
}  // namespace keldwick
