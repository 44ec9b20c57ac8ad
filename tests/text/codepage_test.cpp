#include "text/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "saved_pages.h"

namespace keldwick {
namespace {

// GBK bytes and UTF-8 text are not to be mixed up by accident.
static_assert(!std::is_convertible_v<GbkText, std::string>);
static_assert(!std::is_convertible_v<GbkText, std::string_view>);
static_assert(!std::is_convertible_v<std::string, GbkText>);

// What GBK can hold stays; each character it cannot, and each byte that is
// not UTF-8, is "?", as a trip through GBK makes it.
TEST(FitToGbk, KeepsWhatGbkHolds) {
  const struct {
    const char* name;
    std::string utf8;
    std::string fitted;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "http://a.test/?q=1", "http://a.test/?q=1"},
      {"hanzi and full-width space", "中文\u3000例", "中文\u3000例"},
      {"euro", "€", "€"},
      {"outside the BMP", "a\U0001F600b", "a?b"},
      {"no GBK form", "a\u0E01b", "a?b"},
      {"invalid bytes",
       "a\xFF\xE4\xB8"
       "b",
       "a???b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitToGbk(c.utf8), c.fitted) << c.name;
    EXPECT_EQ(FitToGbk(c.utf8), GbkToUtf8(Utf8ToGbk(c.utf8))) << c.name;
    EXPECT_EQ(FitsGbk(c.utf8), c.utf8 == c.fitted) << c.name;
  }
}

struct DecodeCase {
  const char* name;
  std::string gbk;
  std::string utf8;
};

TEST(GbkToUtf8, TrickyBytes) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "abc 123\r\n", "abc 123\r\n"},
      {"hanzi", "\xD6\xD0\xCE\xC4", "中文"},
      {"full-width space", "\xA1\xA1", "\xE3\x80\x80"},
      {"euro at 0x80", "\x80", "€"},
      {"euro between ascii",
       "a\x80"
       "b",
       "a€b"},
      {"lone lead byte at the end", "ab\x81", "ab\xEF\xBF\xBD"},
      {"lead byte before a space keeps the space", "\x81 x", "\xEF\xBF\xBD x"},
      {"0xFF", "\xFF", "\xEF\xBF\xBD"},
      {"0xFF between characters", "\xD6\xD0\xFF\xCE\xC4", "中\xEF\xBF\xBD文"},
      {"trail byte in ascii range", "\x81\x40", "丂"},
      {"unmapped pair is one replacement", "\xA2\xA0z", "\xEF\xBF\xBDz"},
      {"long ascii run after hanzi", "\xD6\xD0" + std::string(40, 'x') + "\xCE\xC4",
       "中" + std::string(40, 'x') + "文"},
      // Found by fuzzing: a single-byte 0x80 or 0xFF in front must not pair
      // the lead byte of the last character with the byte before its trail.
      {"euro before a character with an ascii trail", "\x80\xB5\x61" + std::string(20, 'a'),
       "€礱" + std::string(20, 'a')},
      {"0xFF before a character with an ascii trail", "\xFF\xB5\x61" + std::string(20, 'a'),
       "\xEF\xBF\xBD礱" + std::string(20, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
  }
}

struct EncodeCase {
  const char* name;
  std::string utf8;
  std::string gbk;
};

TEST(Utf8ToGbk, TrickyBytes) {
  const EncodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "http://a.b/?q=1", "http://a.b/?q=1"},
      {"hanzi", "下一页", "\xCF\xC2\xD2\xBB\xD2\xB3"},
      {"euro", "€", "\x80"},
      {"no gbk form", "a\xF0\x9F\x98\x80z", "a?z"},
      // iconv drops the tag characters silently; they must still count.
      {"tag space beyond the bmp", "\x0B\xF3\xA0\x80\xA0", "\x0B?"},
      {"korean has no gbk form", "\xEA\xB0\x80", "?"},
      {"stray continuation byte", "a\x80z", "a?z"},
      {"invalid byte 0xFF", "\xFF\xFE", "??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"cut sequence before ascii", "\xE4\xB8z", "??z"},
      {"cut sequence at the end", "z\xE4\xB8", "z??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8).Bytes(), c.gbk) << c.name;
  }
}

// The ASCII stretches of a page are found 16, 64 and 128 bytes at a time.
// One or two characters planted at every place of texts across those sizes,
// at every alignment, convert as they do alone, both ways.
TEST(Codepage, LongAsciiTextsWithCharactersAtEveryPlaceAndAlignment) {
  const std::string utf8Char = "\xE4\xB8\xAD";  // 中
  const std::string gbkChar = "\xD6\xD0";
  const std::size_t sizes[] = {15, 16, 17, 63, 64, 65, 127, 128, 129, 130, 200, 256, 300};
  alignas(64) static char buffer[64 + 400];
  for (std::size_t align = 0; align < 64; ++align) {
    for (const std::size_t size : sizes) {
      for (std::size_t at = 0; at <= size; ++at) {
        // `size` ASCII bytes with the character at `at` and, on odd places,
        // a second one at the end: the scan must find both.
        std::string ascii(size, 'a');
        for (std::size_t i = 0; i < size; ++i) ascii[i] = static_cast<char>('!' + (i * 7) % 90);
        const bool second = at % 2 == 1;
        const std::string utf8 =
            ascii.substr(0, at) + utf8Char + ascii.substr(at) + (second ? utf8Char : "");
        const std::string gbk =
            ascii.substr(0, at) + gbkChar + ascii.substr(at) + (second ? gbkChar : "");

        std::copy(utf8.begin(), utf8.end(), buffer + align);
        ASSERT_EQ(Utf8ToGbk(std::string_view(buffer + align, utf8.size())).Bytes(), gbk)
            << "align " << align << " size " << size << " at " << at;
        std::copy(gbk.begin(), gbk.end(), buffer + align);
        ASSERT_EQ(GbkToUtf8(std::string_view(buffer + align, gbk.size())), utf8)
            << "align " << align << " size " << size << " at " << at;
      }
    }
  }
}

// The saved page holds one character without a GBK form (U+00BB); apart
// from it, a whole page survives the trip to GBK and back.
TEST(Codepage, RealPageRoundTrips) {
  test::SavedPage page = test::ReadSavedPage("baidu-1.html");
  ASSERT_EQ(page.error, "");
  std::string& utf8 = page.bytes;
  const std::string gbk = Utf8ToGbk(utf8).Bytes();
  for (std::size_t at; (at = utf8.find("\xC2\xBB")) != std::string::npos;) utf8.replace(at, 2, "?");
  const std::string back = GbkToUtf8(gbk);
  const auto diff = std::mismatch(back.begin(), back.end(), utf8.begin(), utf8.end());
  EXPECT_EQ(back.size(), utf8.size());
  EXPECT_EQ(diff.first - back.begin(), static_cast<std::ptrdiff_t>(utf8.size()))
      << "first difference at this byte";
}

}  // namespace
}  // namespace keldwick
