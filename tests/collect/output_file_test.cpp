/*
 * Tests AppendLines. Each case gets a fresh temporary directory, writes the prior bytes if there
 * are any, and appends a TextList. It then checks the returned list and the file's final bytes. A
 * second test shows that when the path cannot be opened, every entry comes back and no directory
 * is created.
 */
#include "collect/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace keldwick {
namespace {

using test::ReadWholeFile;
using test::TempDir;

TEST(AppendLines, AppendsAfterWhatIsThere) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no file
    TextList lines;
    std::string after;
  };
  // Each entry is written followed by CR LF and no break is added first, so "a" plus {"b"} gives
  // "ab\r\n".
  const std::vector<Case> cases = {
      {"empty list creates the file", std::nullopt, {}, ""},
      {"empty list leaves a file alone", "a\r\n", {}, "a\r\n"},
      {"three after two", "a\r\nb\r\n", {"c", "d", "e"}, "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"last line without a break is continued", "a", {"b"}, "ab\r\n"},
      {"empty entry is a line of its own", std::nullopt, {"x", "", "y"}, "x\r\n\r\ny\r\n"},
      {"GBK written byte for byte", std::nullopt, {"\xB0\xA1\x5C"}, "\xB0\xA1\x5C\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("so.txt");
    // Cases with no prior content write nothing here, so they check that AppendLines creates the
    // file itself.
    if (c.before) test::WriteWholeFile(path, *c.before);

    // An empty returned list means every entry was written.
    EXPECT_EQ(AppendLines(path, c.lines), TextList{});

    EXPECT_EQ(ReadWholeFile(path), c.after);
  }
}

TEST(AppendLines, ReturnsEveryEntryWhenTheFileCannotBeOpened) {
  TempDir dir;
  const TextList lines = {"a", "b"};
  EXPECT_EQ(AppendLines(dir.File("missing/so.txt"), lines), lines);
  EXPECT_EQ(AppendLines(dir.File(""), lines), lines);
  // A failed open does not create the missing parent directory.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

}  // namespace
}  // namespace keldwick
