// Pages kept on disk: names made safe from what addresses hold, and the
// bound of each folder, oldest first, that leaves other files alone.
#include "engines/page_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

namespace keldwick {
namespace {

// Each case pairs an address text with the exact name part expected, covering path separators,
// leading dots, control and reserved characters, non-ASCII text, empty input and the 80-byte cut,
// where 100 'a' gives 80 and 79 'a' plus a three-byte character gives 79.
TEST(PageKeeper, NamesFromAddressesAreSafe) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"www.example.com", "www.example.com"},
      {"a.test/x/../../etc", "a.test_x_.__.__etc"},
      {"..", "_."},
      {".hidden", "_hidden"},
      {"a\x01\tb\x7f c", "a__b__c"},
      {"C:\\x?y*z|\"<>", "C__x_y_z____"},
      {"例子.测试", "例子.测试"},
      {"", "_"},
      {std::string(100, 'a'), std::string(80, 'a')},
      // Cut before a character that would not fit whole.
      {std::string(79, 'a') + "例", std::string(79, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SafeNamePart(c.text), c.name);
  }
}

// Lists only the entries directly in the folder, as a set, so tests compare whole contents
// whatever the listing order.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(PageKeeper, EachFolderKeepsItsNewestPages) {
  test::TempDir dir;
  const std::string pages = dir.File("deep/pages");
  const std::string unread = dir.File("unread");
  std::filesystem::create_directories(pages);
  // A page of an earlier job counts and goes first; the user's own files
  // never go.
  test::WriteWholeFile(pages + "/old-a-1.html", "old");
  test::WriteWholeFile(pages + "/old-a-1.info", "url: http://e.test/\n");
  // Backdating this page an hour makes it older than anything Keep writes, so it is the first to
  // go once the bound is passed.
  std::filesystem::last_write_time(
      pages + "/old-a-1.html",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  test::WriteWholeFile(pages + "/notes.html", "mine");
  test::WriteWholeFile(pages + "/notes.info", "not kept by the program");

  // With 2 as the bound, the second Keep below leaves two program pages: old-a-1 is dropped as
  // oldest while notes.html and notes.info stay.
  PageKeeper keeper(pages, 2, unread);
  // A fixed clock makes the time line of the written .info file predictable.
  keeper.clock = [](std::time_t*) { return std::time_t{1797472800}; };
  // The explicit length of 9 keeps the NUL inside the body, which checks that the bytes are
  // written whole.
  const std::string_view body("one\0bytes", 9);
  keeper.Keep({"e", "a.test", 1, "http://e.test/?q=a.test&p=1", 200, "gbk", body}, false);
  EXPECT_EQ(Names(pages), (std::set<std::string>{"e-a.test-1.html", "e-a.test-1.info", "notes.html",
                                                 "notes.info", "old-a-1.html", "old-a-1.info"}));
  EXPECT_EQ(test::ReadWholeFile(pages + "/e-a.test-1.html"), body);
  EXPECT_EQ(test::ReadWholeFile(pages + "/e-a.test-1.info"),
            "url: http://e.test/?q=a.test&p=1\ntime: 2026-12-17T02:00:00Z\nstatus: 200\n"
            "charset: gbk\n");
  // The same page of another query gets a name of its own.
  keeper.Keep({"e", "a.test", 1, "http://e.test/?q=a.test+x&p=1", 200, "utf-8", "two"}, false);
  // Same engine, site and page number but a different address gives the suffix -2 instead of
  // overwriting the first page.
  EXPECT_EQ(Names(pages),
            (std::set<std::string>{"e-a.test-1.html", "e-a.test-1.info", "e-a.test-1-2.html",
                                   "e-a.test-1-2.info", "notes.html", "notes.info"}));
  EXPECT_EQ(test::ReadWholeFile(pages + "/e-a.test-1-2.html"), "two");
  EXPECT_EQ(keeper.UnreadFolderUsed(), "");
  // Until a page is kept with true as the last argument, no unread folder is used or created.
  EXPECT_FALSE(std::filesystem::exists(unread));

  for (int page = 1; page <= PageKeeper::kMostUnreadPages + 2; ++page) {
    keeper.Keep({"e", "b.test", page, "http://e.test/", 200, "utf-8", "unread"}, true);
  }
  EXPECT_EQ(keeper.UnreadFolderUsed(), unread);
  const std::set<std::string> kept = Names(unread);
  // Two files per page times the bound: of kMostUnreadPages + 2 pages, the two oldest, pages 1 and
  // 2, are removed.
  EXPECT_EQ(kept.size(), 2u * PageKeeper::kMostUnreadPages);
  EXPECT_FALSE(kept.contains("e-b.test-1.html"));
  EXPECT_FALSE(kept.contains("e-b.test-2.html"));
  EXPECT_TRUE(kept.contains("e-b.test-22.html"));
  EXPECT_EQ(keeper.TakeProblems(), std::vector<std::string>{});
}

TEST(PageKeeper, AFolderThatCannotBeMadeIsSaidOnce) {
  test::TempDir dir;
  // A plain file named "file" makes "file/pages" impossible to create.
  test::WriteWholeFile(dir.File("file"), "");
  PageKeeper keeper(dir.File("file/pages"), 5, "");
  keeper.Keep({"e", "a.test", 1, "http://e.test/", 200, "utf-8", "x"}, false);
  keeper.Keep({"e", "a.test", 2, "http://e.test/", 200, "utf-8", "x"}, false);
  keeper.Keep({"e", "a.test", 3, "http://e.test/", 200, "utf-8", "x"}, true);
  // Three failing Keeps, one of them to the unread side, report the error text only once.
  EXPECT_EQ(keeper.TakeProblems(),
            std::vector<std::string>{dir.File("file/pages") + ": Not a directory"});
  // TakeProblems empties the list it returns.
  EXPECT_EQ(keeper.TakeProblems(), std::vector<std::string>{});
  // An empty unread folder argument means no unread folder is used, even for a Keep with true.
  EXPECT_EQ(keeper.UnreadFolderUsed(), "");
}

}  // namespace
}  // namespace keldwick
