#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace keldwick {
namespace {

TEST(Language, FollowsTheEnvironmentInGettextsOrder) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, Language::kChinese},
      {nullptr, nullptr, nullptr, "C", Language::kChinese},
      {nullptr, nullptr, nullptr, "C.UTF-8", Language::kChinese},
      {nullptr, nullptr, nullptr, "POSIX", Language::kChinese},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", Language::kChinese},
      {nullptr, nullptr, nullptr, "zh_TW.Big5", Language::kChinese},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
      {nullptr, nullptr, nullptr, "en", Language::kEnglish},
      {nullptr, nullptr, nullptr, "en_GB@euro", Language::kEnglish},
      {nullptr, nullptr, nullptr, "eng_XX", Language::kChinese},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", Language::kChinese},
      // LC_ALL before LC_MESSAGES before LANG; an empty one counts as unset.
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", Language::kChinese},
      {nullptr, "C", "en_US.UTF-8", "en_US.UTF-8", Language::kChinese},
      {nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", Language::kEnglish},
      {nullptr, "", "", "en_US.UTF-8", Language::kEnglish},
      // LANGUAGE first: its first English or Chinese entry.
      {"en", nullptr, nullptr, "zh_CN.UTF-8", Language::kEnglish},
      {"fr:de:en_GB:zh", nullptr, nullptr, nullptr, Language::kEnglish},
      {"zh_CN:en", "en_US.UTF-8", nullptr, nullptr, Language::kChinese},
      {"fr", nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
      {"", nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") +
                 " " + (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(LanguageFrom(c.language, c.lcAll, c.lcMessages, c.lang), c.expected);
  }
}

TEST(Language, TheEmbeddedCatalogueGivesChineseAndEnglishStaysAsWritten) {
  const char* message = "Try 'keldwick-cli --help' for more information.";
  EXPECT_EQ(Translate(Language::kChinese, message), "运行 'keldwick-cli --help' 查看更多信息。");
  EXPECT_EQ(Translate(Language::kEnglish, message), message);
  // A text the catalogue does not hold stays as it is, in either language.
  EXPECT_EQ(Translate(Language::kChinese, "no such message here"), "no such message here");
}

TEST(Language, FillInReplacesNumberedPlaceholders) {
  EXPECT_EQ(FillIn("%2 then %1", {"a", "b"}), "b then a");
  EXPECT_EQ(FillIn("100%% of %1", {"x"}), "100% of x");
  // A placeholder without its argument, and a lone % at the end, stay.
  EXPECT_EQ(FillIn("%1 %3 %", {"a"}), "a %3 %");
  // An argument's own % signs are not read again.
  EXPECT_EQ(FillIn("%1 %2", {"%2", "b"}), "%2 b");
}

}  // namespace
}  // namespace keldwick
