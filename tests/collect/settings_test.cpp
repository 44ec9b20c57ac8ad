/*
 * Tests Settings in layers: built-in defaults, then ini text, then the environment. Ini parsing
 * collects each problem as "file:line: message" and keeps going. Environment variables named
 * KELDWICK_* override ini values and may set them empty. CurrentSettings joins both layers once
 * per process.
 */
#include "collect/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "text/files.h"

namespace keldwick {
namespace {

TEST(Settings, DefaultsBeforeAnyOverride) {
  const Settings s;
  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(s.sogouSearchHost, "www.sogou.com");
  EXPECT_EQ(s.yahooSearchHost, "www.yahoo.cn");
  EXPECT_EQ(s.promotionServer, "");
  EXPECT_EQ(s.softwareServer, "");
  EXPECT_EQ(s.contactNumber, "");
}

// The field is a pointer to member, so each case names the one Settings field it checks.
TEST(Settings, IniLinesAndTheirProblems) {
  const struct {
    const char* name;
    std::string ini;
    Text Settings::*field;
    Text want;
    std::vector<std::string> problems;
  } cases[] = {
      {"host with port",
       "baiduSearchHost=127.0.0.1:8080\n",
       &Settings::baiduSearchHost,
       "127.0.0.1:8080",
       {}},
      {"blanks, CR LF and comments",
       "# engines\r\n\r\n  sogouSearchHost = s.test \r\n",
       &Settings::sogouSearchHost,
       "s.test",
       {}},
      {"byte order mark",
       "\xEF\xBB\xBFyahooSearchHost=y.test",
       &Settings::yahooSearchHost,
       "y.test",
       {}},
      {"later line wins",
       "promotionServer=a\npromotionServer=b\n",
       &Settings::promotionServer,
       "b",
       {}},
      {"empty value", "baiduSearchHost=\n", &Settings::baiduSearchHost, "", {}},
      {"value is stored as GBK",
       "contactNumber=电话 123\n",
       &Settings::contactNumber,
       "\xB5\xE7\xBB\xB0 123",
       {}},
      {"unknown name",
       "softwareServer=s\nbaiduHost=x\n",
       &Settings::softwareServer,
       "s",
       {"k.ini:2: unknown setting \"baiduHost\""}},
      {"malformed line",
       "# c\njust text\nsoftwareServer=t",
       &Settings::softwareServer,
       "t",
       {"k.ini:2: expected name=value: just text"}},
      {"empty name", "=x\n", &Settings::softwareServer, "", {"k.ini:1: unknown setting \"\""}},
      {"value without GBK form",
       "contactNumber=a\xF0\x9F\x98\x80\n",
       &Settings::contactNumber,
       "a?",
       {"k.ini:1: value of contactNumber is not valid UTF-8 or has characters without a GBK "
        "form"}},
  };
  for (const auto& c : cases) {
    Settings s;
    std::vector<std::string> problems;
    // "k.ini" serves only as the file name in problem messages.
    ApplyIniText(s, c.ini, "k.ini", problems);
    EXPECT_EQ(s.*(c.field), c.want) << c.name;
    EXPECT_EQ(problems, c.problems) << c.name;
  }
}

// A variable set to an empty string still overrides; an unset variable leaves the value as it was.
TEST(Settings, EnvironmentOverridesAndCanEmpty) {
  ::setenv("KELDWICK_YAHOO_SEARCH_HOST", "127.0.0.1:9", 1);
  ::setenv("KELDWICK_CONTACT_NUMBER", "", 1);
  ::unsetenv("KELDWICK_BAIDU_SEARCH_HOST");
  Settings s;
  // This value stands for an ini value, so the test shows the environment replacing it.
  s.contactNumber = "from ini";
  ApplyEnvironment(s);
  EXPECT_EQ(s.yahooSearchHost, "127.0.0.1:9");
  EXPECT_EQ(s.contactNumber, "");
  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  ::unsetenv("KELDWICK_YAHOO_SEARCH_HOST");
  ::unsetenv("KELDWICK_CONTACT_NUMBER");
}

// The ini file next to the program is read, the environment wins over it, and
// problems go to standard error with the file's path and line.
TEST(Settings, CurrentSettingsLayersIniAndEnvironment) {
  const std::string ini = ProgramDirectory() + "/keldwick.ini";
  // The file is real and sits beside the test program, so a leftover would change what is read.
  ASSERT_FALSE(std::filesystem::exists(ini)) << "leftover " << ini;
  test::WriteWholeFile(ini, "sogouSearchHost=ini.test\npromotionServer=p.test\nbad\n");
  ::setenv("KELDWICK_PROMOTION_SERVER", "env.test", 1);
  ::testing::internal::CaptureStderr();
  const Settings& s = CurrentSettings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove(ini);
  ::unsetenv("KELDWICK_PROMOTION_SERVER");

  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(s.sogouSearchHost, "ini.test");
  EXPECT_EQ(s.promotionServer, "env.test");
  EXPECT_EQ(err, ini + ":3: expected name=value: bad\n");
  // A second call returns the same object rather than reading again.
  EXPECT_EQ(&CurrentSettings(), &s) << "computed once";
}

}  // namespace
}  // namespace keldwick
