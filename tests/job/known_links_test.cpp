// The links already in the output file, read as a job that appends only new
// links reads them, and the host each link counts for.
#include "job/known_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace keldwick {
namespace {

// Each case loads a file and checks which links it knows. The unknown lists show that the line
// break's CR is not part of a link, that lines match byte for byte with no case folding or
// trimming, and that a repeated line counts once: "x\r\n\r\nx\r\ny\r\n" holds four lines but three
// distinct ones, "x", "" and "y", so Count is 3.
TEST(KnownLinks, ReadsEveryLineOfTheFile) {
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    std::size_t count;
  } cases[] = {
      {"CR LF",
       "http://a/1\r\nhttp://a/2\r\n",
       {"http://a/1", "http://a/2"},
       {"http://a/1\r", "http://a/", ""},
       2},
      {"LF", "http://a/1\nhttp://a/2\n", {"http://a/1", "http://a/2"}, {"http://a/3"}, 2},
      {"a partial last line",
       "http://a/1\r\nhttp://a/2",
       {"http://a/1", "http://a/2"},
       {"http://a/"},
       2},
      {"a last line cut within its break", "http://a/1\r", {"http://a/1"}, {}, 1},
      {"duplicates and an empty line", "x\r\n\r\nx\r\ny\r\n", {"x", "", "y"}, {"X", " x"}, 3},
      {"GBK bytes, byte for byte",
       "http://a/\xC1\xF4\r\nhttp://B/\r\n",
       {"http://a/\xC1\xF4"},
       {"http://a/\xC1", "http://b/"},
       2},
      {"empty file", "", {}, {"", "x"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteWholeFile(dir.File("so.txt"), c.file);
    KnownLinks known;
    // An empty string from Load means no error. This test passes false; only the host test below
    // passes true and then asks HostCount.
    EXPECT_EQ(known.Load(dir.File("so.txt"), false), "");
    for (const std::string& link : c.known) EXPECT_TRUE(known.Contains(GbkText(link))) << link;
    for (const std::string& link : c.unknown) EXPECT_FALSE(known.Contains(GbkText(link))) << link;
    EXPECT_EQ(known.Count(), c.count);
  }
}

TEST(KnownLinks, AddedLinksAreKnownToo) {
  test::TempDir dir;
  test::WriteWholeFile(dir.File("so.txt"), "http://a/1\r\n");
  KnownLinks known;
  ASSERT_EQ(known.Load(dir.File("so.txt"), false), "");
  // Add is false for a link already known, whether it came from the file or from an earlier Add.
  // So the 1000 new links plus the one from the file make 1001.
  EXPECT_FALSE(known.Add(GbkText("http://a/1")));
  // Enough links to grow the table several times over.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(known.Add(GbkText("http://b/" + std::to_string(i))));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(known.Add(GbkText("http://b/" + std::to_string(i))));
  EXPECT_TRUE(known.Contains(GbkText("http://a/1")));
  EXPECT_TRUE(known.Contains(GbkText("http://b/999")));
  EXPECT_EQ(known.Count(), 1001u);
}

// Nothing to read is nothing known; a file that exists but cannot be read
// says why.
TEST(KnownLinks, FilesThatHoldNoLinks) {
  test::TempDir dir;
  KnownLinks missing;
  // A file that does not exist loads as no error and no links, and even the empty link is unknown.
  EXPECT_EQ(missing.Load(dir.File("none.txt"), false), "");
  EXPECT_FALSE(missing.Contains(GbkText("")));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  KnownLinks fifo;  // would hang if it were read
  EXPECT_EQ(fifo.Load(dir.File("fifo"), false), "");
  KnownLinks directory;  // the appends report it
  EXPECT_EQ(directory.Load(dir.Path(), false), "");
  // Root is not held back by the file's mode, so the unreadable case runs only for other users.
  if (geteuid() != 0) {
    test::WriteWholeFile(dir.File("locked.txt"), "x\r\n");
    // Mode 0200 lets the owner write but not read, so opening it to read fails with EACCES. Load
    // returns that error's system text.
    chmod(dir.File("locked.txt").c_str(), 0200);
    KnownLinks locked;
    EXPECT_EQ(locked.Load(dir.File("locked.txt"), false), "Permission denied");
    // A failed load leaves the set empty, not partly filled.
    EXPECT_FALSE(locked.Contains(GbkText("x")));
  }
}

TEST(KnownLinks, HostsCountEachDistinctLinkOfTheFile) {
  test::TempDir dir;
  test::WriteWholeFile(dir.File("so.txt"),
                       "http://www.A.cn/1\r\nhttp://a.cn/2\r\nhttp://a.cn/2\r\nhttp://b.cn/\r\n");
  KnownLinks known;
  ASSERT_EQ(known.Load(dir.File("so.txt"), true), "");
  EXPECT_EQ(known.HostCount("a.cn"), 2);
  EXPECT_EQ(known.HostCount("b.cn"), 1);
  // NoteHost adds one to a host's count on top of what the file gave.
  known.NoteHost("b.cn");
  EXPECT_EQ(known.HostCount("b.cn"), 2);
  EXPECT_EQ(known.HostCount("c.cn"), 0);
}

}  // namespace
}  // namespace keldwick
