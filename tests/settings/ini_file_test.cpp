// Editing keldwick.ini in place: the edited value changes, everything else
// stays byte for byte, and the loader reads back what was written.
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace keldwick {
namespace {

// A file as a user leaves it: comments, a BOM, unknown lines, CR LF, engine
// sections and a line the loader reports.
constexpr char kFile[] =
    "\xEF\xBB\xBF# my settings\r\n"
    "contactNumber = 400-1\r\n"
    "proxy=http://old:1\r\n"
    "\r\n"
    "[engine baidu]\r\n"
    "# keep this\r\n"
    "delay = 3\r\n"
    "proxy = not-this-one\r\n"
    "\r\n"
    "[engine mine]\r\n"
    "url = http://x/{query}\r\n";

TEST(IniFile, SetReplacesOnlyTheValue) {
  const struct {
    const char* section;
    const char* name;
    const char* value;
    std::string expected;  // the whole file after the edit
  } cases[] = {
      {"", "proxy", "socks5h://h:2",
       std::string(kFile).replace(std::string(kFile).find("http://old:1"), 12, "socks5h://h:2")},
      {"", "contactNumber", "",
       std::string(kFile).replace(std::string(kFile).find("400-1"), 5, "")},
      {"engine baidu", "delay", "1-2",
       std::string(kFile).replace(std::string(kFile).find("delay = 3"), 9, "delay = 1-2")},
      // A missing name goes after the last line of its section.
      {"", "csvFile", "a b.csv",
       std::string(kFile).insert(std::string(kFile).find("\r\n\r\n[engine baidu]") + 2,
                                 "csvFile = a b.csv\r\n")},
      {"engine mine", "max-pages", "5", std::string(kFile) + "max-pages = 5\r\n"},
      // A missing section is added at the end.
      {"engine new", "url", "http://n/",
       std::string(kFile) + "\r\n[engine new]\r\nurl = http://n/\r\n"},
      // A value cannot add lines.
      {"", "proxy", "a\r\nengines=evil",
       std::string(kFile).replace(std::string(kFile).find("http://old:1"), 12, "a  engines=evil")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.name);
    EXPECT_EQ(SetIniValue(kFile, c.section, c.name, c.value), c.expected);
  }
}

TEST(IniFile, FindReadsTheLineTheLoaderKeeps) {
  const std::string text = "a=1\n# a=9\nb = two words \na = 3\n[s]\na=4\n";
  EXPECT_EQ(FindIniValue(text, "", "a"), "3");
  EXPECT_EQ(FindIniValue(text, "", "b"), "two words");
  EXPECT_EQ(FindIniValue(text, "s", "a"), "4");
  EXPECT_EQ(FindIniValue(text, "", "c"), std::nullopt);
  EXPECT_EQ(FindIniValue(text, "t", "a"), std::nullopt);
}

TEST(IniFile, EmptyAndUnterminatedFiles) {
  EXPECT_EQ(SetIniValue("", "", "proxy", "p"), "proxy = p\n");
  EXPECT_EQ(SetIniValue("a=1", "", "b", "2"), "a=1\nb = 2\n");
  EXPECT_EQ(SetIniValue("[s]\nx=1\n", "", "b", "2"), "b = 2\n[s]\nx=1\n");
  EXPECT_EQ(SetIniValue("# only\n", "s", "b", "2"), "# only\n\n[s]\nb = 2\n");
}

// What the dialog writes, the loader reads: every edited value arrives and no
// line of the edited file is reported.
TEST(IniFile, LoaderReadsEditedValues) {
  std::string text = "# comment\ncontactNumber=1\n";
  text = SetIniValue(text, "", "contactNumber", "电话 2");
  text = SetIniValue(text, "", "outputFile", "/tmp/out dir/so.txt");
  Settings settings;
  std::vector<std::string> problems;
  ApplyIniText(settings, text, "keldwick.ini", problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(settings.contactNumber, "电话 2");
  EXPECT_EQ(settings.outputFile, "/tmp/out dir/so.txt");
}

}  // namespace
}  // namespace keldwick
