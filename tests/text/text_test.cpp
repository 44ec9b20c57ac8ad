/*
 * Table-driven checks of the text library's slicing, searching, replacing, splitting, trimming,
 * case mapping and number and byte conversions, where a byte of 0x80 or above opens a two-byte
 * character. Each table row carries a name that the loop streams into the failure message.
 * FindText is also checked against ReferenceFind, a plain character walk, both on short random
 * texts and on long texts placed at every alignment of a 64-byte aligned buffer. Positions are
 * one-based, and -1 means not found.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>

namespace keldwick {
namespace {

// GBK bytes used below: 0xD6 0xD0 is a hanzi; 0x81 0x5C and 0x81 0x61 are
// characters whose second byte is '\' and 'a'; 0xA1 0xA1 is the full-width
// space; a lone 0x81 at the end is a cut character.
const std::string kHanzi = "\xD6\xD0";

// Mid with start 0 or below gives "" while MidBytes with start 0 or INT_MIN reads from the first
// byte. Left, Mid and Right count bytes, so they can cut a character. In "x" plus the hanzi, start
// 3 is the hanzi's second byte, so Mid returns only "\xD0" and clamps the count of 5.
TEST(Slicing, ClampsAndEmptyResults) {
  struct Case {
    const char* name;
    // One pointer type serves every operation, so the lambdas below capture nothing and convert to
    // it.
    Text (*op)(std::string_view, std::int32_t, std::int32_t);
    std::string in;
    std::int32_t start;
    std::int32_t n;
    std::string want;
  };
  // Left and Right have no start, so these adapters drop the middle argument to fit the table's
  // signature.
  const auto left = [](std::string_view t, std::int32_t, std::int32_t n) { return LeftText(t, n); };
  const auto right = [](std::string_view t, std::int32_t, std::int32_t n) {
    return RightText(t, n);
  };
  const auto leftBytes = [](std::string_view t, std::int32_t, std::int32_t n) {
    return LeftBytes(t, n);
  };
  const auto rightBytes = [](std::string_view t, std::int32_t, std::int32_t n) {
    return RightBytes(t, n);
  };
  const Case cases[] = {
      {"Left 0", left, "abc", 0, 0, ""},
      {"Left negative", left, "abc", 0, -2, ""},
      {"Left 2", left, "abc", 0, 2, "ab"},
      {"Left beyond", left, "abc", 0, 9, "abc"},
      {"Left cuts a character", left, kHanzi + "x", 0, 1, "\xD6"},
      {"Right 0", right, "abc", 0, 0, ""},
      {"Right negative", right, "abc", 0, -1, ""},
      {"Right 2", right, "abc", 0, 2, "bc"},
      {"Right beyond", right, "abc", 0, INT_MAX, "abc"},
      {"Mid start 0", MidText, "abcdef", 0, 3, ""},
      {"Mid start negative", MidText, "abcdef", -3, 3, ""},
      {"Mid start 1", MidText, "abcdef", 1, 2, "ab"},
      {"Mid inside", MidText, "abcdef", 3, 2, "cd"},
      {"Mid count beyond rest", MidText, "abcdef", 5, 100, "ef"},
      {"Mid at the length", MidText, "abcdef", 6, 1, "f"},
      {"Mid past the end", MidText, "abcdef", 7, 1, ""},
      {"Mid count 0", MidText, "abcdef", 2, 0, ""},
      {"Mid count negative", MidText, "abcdef", 2, -1, ""},
      {"Mid cuts a character", MidText, "x" + kHanzi, 3, 5, "\xD0"},
      {"LeftBytes negative", leftBytes, std::string("a\0b", 3), 0, -1, ""},
      {"LeftBytes keeps zeros", leftBytes, std::string("a\0b", 3), 0, 2, std::string("a\0", 2)},
      {"LeftBytes beyond", leftBytes, "ab", 0, 5, "ab"},
      {"RightBytes beyond", rightBytes, "ab", 0, 5, "ab"},
      {"RightBytes negative", rightBytes, "ab", 0, -5, ""},
      {"MidBytes start 0 reads from the first byte", MidBytes, "abcdef", 0, 3, "abc"},
      {"MidBytes start negative", MidBytes, "abcdef", INT_MIN, 2, "ab"},
      {"MidBytes inside", MidBytes, "abcdef", 3, 2, "cd"},
      {"MidBytes count beyond rest", MidBytes, "abcdef", 5, INT_MAX, "ef"},
      {"MidBytes past the end", MidBytes, "abcdef", 7, 3, ""},
      {"MidBytes count negative", MidBytes, "abcdef", 1, -3, ""},
  };
  // The name goes into the failure message, so a failing row can be told apart from the others in
  // the same table.
  for (const auto& c : cases) {
    EXPECT_EQ(c.op(c.in, c.start, c.n), c.want) << c.name;
  }
}

// A start of nullopt means searching from the first byte. A want of -1 means no match; any other
// want is a one-based position.
struct FindCase {
  const char* name;
  std::string text;
  std::string sub;
  OptionalInt start;
  bool ignoreCase;
  std::int32_t want;
};

// An empty subtext is found at 1 while the start is still inside the text (10 in ten bytes still
// gives 1), and it is not found past the end or in an empty text. Matches are tried only where a
// character starts, counting pairs from the search origin. In "\x81\x81\\" with start 2, the walk
// pairs byte 2 with '\\', so there is no match. With start 3, the match is at 3.
TEST(FindText, PositionsEdgesAndCharacterWalk) {
  const std::string ten = "0123456789";
  const FindCase cases[] = {
      {"empty subtext in ten bytes", ten, "", std::nullopt, false, 1},
      {"empty subtext, start 5, still 1", ten, "", 5, false, 1},
      {"empty subtext, start at the last byte", ten, "", 10, false, 1},
      {"empty subtext, start beyond", ten, "", 11, false, -1},
      {"empty subtext in the empty text", "", "", std::nullopt, false, -1},
      {"empty subtext in the empty text, start 1", "", "", 1, true, -1},
      {"simple", ten, "345", std::nullopt, false, 4},
      {"start 1", ten, "0", 1, true, 1},
      {"start 0 searches everything", ten, "0", 0, false, 1},
      {"start -3 searches everything", ten, "0", -3, false, 1},
      {"start INT_MIN", ten, "1", INT_MIN, false, 2},
      {"start skips an earlier match", "abab", "ab", 2, false, 3},
      {"start exactly at the match", "abab", "ab", 3, false, 3},
      {"start beyond the length", ten, "9", 11, false, -1},
      {"start INT_MAX", ten, "9", INT_MAX, false, -1},
      {"not found", ten, "x", std::nullopt, false, -1},
      {"subtext longer than the rest", ten, "89a", 9, false, -1},
      {"subtext longer than the text", "ab", "abc", std::nullopt, false, -1},
      {"never on a second byte", "\x81\\", "\\", std::nullopt, false, -1},
      {"after the double-byte character", "\x81\\\\", "\\", std::nullopt, false, 3},
      {"second byte skipped, ignoring case",
       "\x81"
       "a",
       "A", std::nullopt, true, -1},
      {"second byte skipped after hanzi run", kHanzi + kHanzi + "\x81\\x\\", "\\", std::nullopt,
       false, 8},
      {"0x80 opens a character too", "\x80\\\\", "\\", std::nullopt, false, 3},
      {"origin on a second byte counts as a start", "\x81\\", "\\", 2, false, 2},
      {"walk from origin decides the pairs", "\x81\x81\\", "\\", 2, false, -1},
      {"walk from origin decides the pairs 2", "\x81\x81\\", "\\", 3, false, 3},
      {"hanzi subtext", "ab" + kHanzi + "cd", kHanzi, std::nullopt, false, 3},
      {"hanzi subtext not across a boundary", "\xD6\xD6\xD0", kHanzi, std::nullopt, false, -1},
      {"cut character matched at the end", "ab\x81", "\x81", std::nullopt, false, 3},
      {"ignoreCase finds capitals in small letters", "content-length: 5", "CONTENT-LENGTH", 1, true,
       1},
      {"case matters without ignoreCase", "content-length: 5", "CONTENT-LENGTH", std::nullopt,
       false, -1},
      {"ignoreCase folds second bytes in A..Z",
       "\x81"
       "A"
       "\x81"
       "b",
       "\x81"
       "a",
       std::nullopt, true, 1},
      {"ignoreCase does not fold non-letters", "[", "{", std::nullopt, true, -1},
      {"ignoreCase, explicit start", "Host: a HOST", "host", 2, true, 9},
  };
  // The start argument is passed through as nullopt or a number, so the default and explicit-start
  // paths share one loop.
  for (const auto& c : cases) {
    EXPECT_EQ(FindText(c.text, c.sub, c.start, c.ignoreCase), c.want) << c.name;
  }
}

// The plain character walk, written as directly as possible.
std::int32_t ReferenceFind(const std::string& text, const std::string& sub, std::size_t origin,
                           bool fold) {
  // Folding lowers only 'A'..'Z' by adding 32, so '[' and '{' stay distinct, and so does a second
  // byte outside that range.
  const auto f = [&](char c) { return fold && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  // The origin is zero-based here, while FindText takes it one-based.
  for (std::size_t i = origin; i < text.size();) {
    // A candidate is compared only when enough bytes remain, so the comparison never reads past
    // the end.
    if (text.size() - i >= sub.size()) {
      bool same = true;
      for (std::size_t k = 0; k < sub.size(); ++k) same = same && f(text[i + k]) == f(sub[k]);
      // The match is returned one-based, to match FindText's numbering.
      if (same) return static_cast<std::int32_t>(i + 1);
    }
    // A lead byte steps over its partner, so a second byte is never tried. A lead byte at the very
    // end steps past the size, and the loop ends.
    i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
  }
  return -1;
}

// Random texts over a few troublesome bytes agree with the plain walk.
TEST(FindText, AgreesWithThePlainWalk) {
  // The alphabet holds lead bytes, a backslash that can be their second byte, and 'a' in both
  // cases, which tests folding.
  const char alphabet[] = {'\x81', '\xD6', '\\', 'a', 'A', 'b'};
  // A fixed seed makes every failing text reproducible.
  std::mt19937 rng(20240501);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  const auto randomText = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomText(rng() % 24);
    // The subtext is never empty. With an empty subtext, FindText answers 1 whatever the start,
    // but the walk would answer origin+1.
    const std::string sub = randomText(1 + rng() % 3);
    // The origin always falls inside the text, or is 0 when the text is empty.
    const std::size_t origin = text.empty() ? 0 : rng() % text.size();
    // Even rounds fold case and odd rounds do not.
    const bool fold = round % 2 == 0;
    // The zero-based origin is shifted by one for FindText's one-based start.
    ASSERT_EQ(FindText(text, sub, static_cast<std::int32_t>(origin + 1), fold),
              ReferenceFind(text, sub, origin, fold))
        << "text " << ::testing::PrintToString(text) << " sub " << ::testing::PrintToString(sub)
        << " origin " << origin;
  }
}

// Pages take the vector paths, which test 16, 64 and 128 places at a time.
// Texts across those sizes, placed at every alignment, with decoys of the
// first and last byte and GBK characters around the one planted match, agree
// with the plain walk (FindText) and with the library's search (FindBytes).
TEST(FindText, LongTextsAgreeAtEveryAlignment) {
  // The subtexts are several bytes, two bytes, one holding a backslash that may sit on a second
  // byte, and a single byte.
  const std::string subs[] = {"class=", "cs", "c\\s", "c"};
  // Mostly bytes no subtext holds; 'c', 's' and '=' are decoys, 0x81 and 0xD6
  // lead bytes (whose second byte may be 'c' or '\\').
  const char alphabet[] = {'x', 'x', 'x', 'x', 'x', 'x', '<', ' ', 'c', 's', '=', '\x81', '\xD6'};
  // The sizes sit just below, at and just above multiples of 16, 64 and 128, so both the full
  // blocks and the tail bytes are covered.
  const std::size_t sizes[] = {63,  64,  65,  79,  80,  127, 128, 129,
                               143, 191, 192, 255, 256, 257, 300, 520};
  std::mt19937 rng(20261217);
  // The buffer is static and 64-byte aligned. Its 664 bytes hold the largest size, 520, at any
  // offset up to 63.
  alignas(64) static char buffer[64 + 600];
  for (std::size_t align = 0; align < 64; ++align) {
    for (const std::size_t size : sizes) {
      for (const std::string& sub : subs) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
          // Sparse decoys, so that whole blocks pass without a candidate.
          text.push_back(rng() % 8 == 0 ? alphabet[rng() % sizeof alphabet] : 'x');
        }
        // Three texts in four get one planted match, and the rest may have none.
        if (rng() % 4 != 0) {
          // `at` ranges over 0..size-sub.size(). This holds because the smallest size, 63, is
          // longer than every subtext.
          const std::size_t at = rng() % (size - sub.size() + 1);
          text.replace(at, sub.size(), sub);
        }
        // Copying to buffer+align makes the view start at each alignment modulo 64.
        std::copy(text.begin(), text.end(), buffer + align);
        const std::string_view view(buffer + align, size);
        // One time in three the search starts at a random origin, and otherwise at the first byte.
        const std::size_t origin = rng() % 3 == 0 ? rng() % size : 0;
        for (const bool fold : {false, true}) {
          ASSERT_EQ(FindText(view, sub, static_cast<std::int32_t>(origin + 1), fold),
                    ReferenceFind(text, sub, origin, fold))
              << "align " << align << " size " << size << " sub " << sub << " origin " << origin
              << " text " << ::testing::PrintToString(text);
        }
        // FindBytes ignores character pairs, so std::string::find, shifted to one-based, is its
        // reference.
        const std::size_t bytes = text.find(sub);
        ASSERT_EQ(FindBytes(view, sub),
                  bytes == std::string::npos ? -1 : static_cast<std::int32_t>(bytes + 1))
            << "align " << align << " size " << size << " sub " << sub;
      }
    }
  }
}

// Unlike FindText, an empty pattern gives -1, and a match on a second byte counts. A start of 0 or
// below searches everything.
TEST(FindBytes, ByteWiseWithoutCharacterWalk) {
  const struct {
    const char* name;
    std::string b;
    std::string pattern;
    OptionalInt start;
    std::int32_t want;
  } cases[] = {
      {"empty pattern", "abc", "", std::nullopt, -1},
      {"second byte of a character", "\x81\\", "\\", std::nullopt, 2},
      {"zero bytes inside", std::string("a\0b\0c", 5), std::string("\0c", 2), std::nullopt, 4},
      {"start", "abab", "ab", 2, 3},
      {"start 0 and negative", "abab", "ab", -7, 1},
      {"start beyond", "abab", "b", 5, -1},
      {"fewer bytes than the pattern", "ab", "abc", std::nullopt, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindBytes(c.b, c.pattern, c.start), c.want) << c.name;
  }
}

// A `with` of nullopt deletes the matches. A count of nullopt or below 0 replaces every match, and
// 0 replaces none. A replacement is not searched again, so "ab" with "a" to "aa" becomes "aab".
// Reaching the end drops a cut last character, but a used-up count copies the rest unchanged.
TEST(ReplaceSubtext, FormsInUseAndEdges) {
  const struct {
    const char* name;
    std::string text;
    std::string sub;
    OptionalText with;
    OptionalInt start;
    OptionalInt count;
    bool caseSensitive;
    std::string want;
  } cases[] = {
      {"replace every occurrence", "a=1; a=2", "a=", "b:", std::nullopt, std::nullopt, true,
       "b:1; b:2"},
      {"delete the first occurrence", "x; y; z", "; ", std::nullopt, std::nullopt, 1, true,
       "xy; z"},
      {"replace the first occurrence", "x; y; z", "; ", "|", std::nullopt, 1, true, "x|y; z"},
      {"delete every occurrence", "<b>a</b><b>c</b>", "<b>", std::nullopt, std::nullopt,
       std::nullopt, true, "a</b>c</b>"},
      {"negative count is every occurrence", "aXaXa", "X", "", std::nullopt, -1, true, "aaa"},
      {"count 0 replaces nothing", "aXa", "X", "", std::nullopt, 0, true, "aXa"},
      {"count 2", "XXXX", "X", "y", std::nullopt, 2, true, "yyXX"},
      {"replacement holding the subtext is not replaced again", "ab", "a", "aa", std::nullopt,
       std::nullopt, true, "aab"},
      {"case sensitive leaves other case", "Set-Cookie set-cookie", "set-cookie", "C", std::nullopt,
       std::nullopt, true, "Set-Cookie C"},
      {"case insensitive folds ASCII", "Set-Cookie set-cookie", "SET-COOKIE", "C", std::nullopt,
       std::nullopt, false, "C C"},
      {"start copies the bytes before it", "aXaX", "X", "-", 3, std::nullopt, true, "aXa-"},
      {"start 0 is the whole text", "XaX", "X", "", 0, std::nullopt, true, "a"},
      {"start beyond leaves the text", "XaX", "X", "", 4, std::nullopt, true, "XaX"},
      {"empty subtext leaves the text", "abc", "", "x", std::nullopt, std::nullopt, true, "abc"},
      {"empty text", "", "a", "x", std::nullopt, std::nullopt, true, ""},
      {"never on a second byte", "\x81\\\\", "\\", "/", std::nullopt, std::nullopt, true,
       "\x81\\/"},
      {"walk to the end drops a cut character", "aXb\x81", "X", "", std::nullopt, std::nullopt,
       true, "ab"},
      {"no match still drops a cut character", "ab\x81", "X", "", std::nullopt, std::nullopt, true,
       "ab"},
      {"used-up count keeps the rest as it is", "aXb\x81", "X", "", std::nullopt, 1, true,
       "ab\x81"},
      {"cut character after hanzi", kHanzi + "\x81", "X", "", std::nullopt, std::nullopt, true,
       kHanzi},
  };
  // caseSensitive has the opposite sense of FindText's ignoreCase flag.
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceSubtext(c.text, c.sub, c.with, c.start, c.count, c.caseSensitive), c.want)
        << c.name;
  }
}

// A nullopt delimiter means a comma, and an empty one returns the whole text. A trailing delimiter
// adds no empty item, and an empty text gives no items. The limit caps the items, and a negative
// limit counts as 0. In "\x81,a,b" the first comma is a second byte, so the first item is
// "\x81,a".
TEST(SplitText, ItemsAtDelimiters) {
  const OptionalText crlf = "\r\n";
  const struct {
    const char* name;
    std::string text;
    OptionalText delimiter;
    OptionalInt limit;
    TextList want;
  } cases[] = {
      {"lines", "a\r\nb\r\nc", crlf, std::nullopt, {"a", "b", "c"}},
      {"trailing CR LF gives no empty last item", "a\r\nb\r\n", crlf, std::nullopt, {"a", "b"}},
      {"two CR LF give an empty item", "a\r\n\r\nb", crlf, std::nullopt, {"a", "", "b"}},
      {"exactly one CR LF", "\r\n", crlf, std::nullopt, {""}},
      {"leading CR LF gives an empty first item", "\r\na", crlf, std::nullopt, {"", "a"}},
      {"empty text", "", crlf, std::nullopt, {}},
      {"no delimiter", "abc", crlf, std::nullopt, {"abc"}},
      {"lone LF is not a delimiter", "a\nb", crlf, std::nullopt, {"a\nb"}},
      {"comma when left out", "a,b", std::nullopt, std::nullopt, {"a", "b"}},
      {"empty delimiter", "a,b", "", std::nullopt, {"a,b"}},
      {"limit 0", "a,b", ",", 0, {}},
      {"negative limit counts as 0", "a,b", ",", -1, {}},
      {"limit 2", "a,b,c,d", ",", 2, {"a", "b"}},
      {"limit above the items", "a,b", ",", 5, {"a", "b"}},
      {"limit 1 of an empty first item", ",a", ",", 1, {""}},
      {"never on a second byte", "\x81,a,b", ",", std::nullopt, {"\x81,a", "b"}},
      {"cut character stays in the last item", "a,b\x81", ",", std::nullopt, {"a", "b\x81"}},
      {"hanzi items", kHanzi + "\r\n" + kHanzi, crlf, std::nullopt, {kHanzi, kHanzi}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.delimiter, c.limit), c.want) << c.name;
  }
}

// UTF-8 texts split and lose pieces byte by byte, with SplitText's rules; a
// GBK walk over the same bytes would pair the last byte of "中" with the CR.
TEST(Utf8Texts, SplitAndRemoveFindWholeCharactersOnly) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } splits[] = {
      {"lines", "a\r\n中\r\nb", {"a", "中", "b"}},
      {"trailing CR LF gives no empty last item", "中\r\n", {"中"}},
      {"two CR LF give an empty item", "a\r\n\r\nb", {"a", "", "b"}},
      {"empty text", "", {}},
      {"lone LF is not a delimiter", "a\nb", {"a\nb"}},
  };
  // SplitUtf8 is expected to follow SplitText's item rules: no empty last item and no items for an
  // empty text.
  for (const auto& c : splits) EXPECT_EQ(SplitUtf8(c.text, "\r\n"), c.lines) << c.name;
  EXPECT_EQ(SplitUtf8("a,b", ""), std::vector<std::string>{"a,b"});

  // Every "www" is removed and the multibyte characters around them are left whole.
  EXPECT_EQ(RemoveEvery("中www.例子.中国www", "www"), "中.例子.中国");
  // Matches are taken left to right without overlap: the first "www" goes and "ww" is left.
  EXPECT_EQ(RemoveEvery("wwwww", "www"), "ww");
  EXPECT_EQ(RemoveEvery("abc", ""), "abc");
}

// The bytes 0x00..0x1F and 0x7F each become the prefix plus two upper-case hex digits. Space, '~'
// and every byte from 0x80 up pass unchanged.
TEST(EscapeControlBytes, EveryControlByteAndNothingElse) {
  const struct {
    std::string in, prefix, want;
  } cases[] = {
      {"", "%", ""},
      {"a\r\nb", "%", "a%0D%0Ab"},
      {std::string("\0\x1F\x7F", 3), "\\x", "\\x00\\x1F\\x7F"},
      {" ~" + kHanzi + "\x80\xFF", "%", " ~" + kHanzi + "\x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.in, c.prefix), c.want) << c.in;
}

// Spaces are 0x20 and the full-width pair, which counts only at a character start, so a pair that
// straddles two characters is no space. Tab, CR and LF stay. A cut last character is dropped, and
// the spaces before it stay when trimming.
TEST(Spaces, TrimAndRemove) {
  const std::string fw = "\xA1\xA1";
  const struct {
    const char* name;
    std::string in;
    std::string trimmed;
    std::string removed;
  } cases[] = {
      {"empty", "", "", ""},
      {"half-width", "  a b  ", "a b", "ab"},
      {"full-width at both ends", fw + "a" + fw + "b" + fw + fw, "a" + fw + "b", "ab"},
      {"mixed", " " + fw + " a " + fw, "a", "a"},
      {"tab and line break stay", "\ta b\r\n", "\ta b\r\n", "\tab\r\n"},
      {"only spaces", fw + "  " + fw, "", ""},
      {"0xA1 0xA1 across two characters is no space", "\xD6\xA1\xA1x", "\xD6\xA1\xA1x",
       "\xD6\xA1\xA1x"},
      {"full-width space before a cut character stays", "a\xA1\xA1\xA1", "a\xA1\xA1", "a"},
      {"second byte 0x20 is no space", "a\x81 ", "a\x81 ", "a\x81 "},
      {"cut character: dropped, spaces before it stay", " a \x81", "a ", "a"},
      {"hanzi", " " + kHanzi + " ", kHanzi, kHanzi},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBothEnds(c.in), c.trimmed) << c.name;
    EXPECT_EQ(RemoveAllSpaces(c.in), c.removed) << c.name;
  }
}

// Only ASCII letters change, and only at character starts. Unlike trimming, case mapping keeps a
// cut last byte ("a\x81" gives "A\x81").
TEST(CaseMapping, AsciiOnlyAndNeverSecondBytes) {
  const struct {
    std::string in;
    std::string upper;
    std::string lower;
  } cases[] = {
      {"Abc-Z09[`{", "ABC-Z09[`{", "abc-z09[`{"},
      {"\x81"
       "a\x81"
       "Aa",
       "\x81"
       "a\x81"
       "AA",
       "\x81"
       "a\x81"
       "Aa"},
      {"\xC4\xE3", "\xC4\xE3", "\xC4\xE3"},
      {"a\x81", "A\x81", "a\x81"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUpperCase(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLowerCase(c.in), c.lower) << c.in;
  }
}

// Only ASCII letters are compared without case. An empty prefix matches even an empty text.
TEST(Conversions, PrefixWhateverTheCase) {
  const struct {
    std::string_view text;
    std::string_view prefix;
    bool starts;
  } cases[] = {
      {"HTTP://a.cn/", "http://", true},
      {"hTtPs://a.cn", "https://", true},
      {"http:/", "http://", false},
      {"ftp://a.cn", "http://", false},
      {"Set-Cookie: a=1", "set-cookie:", true},
      {"", "", true},
      {"\xC8\xA1", "h", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartsWithIgnoringCase(c.text, c.prefix), c.starts) << c.text;
  }
}

// The expected texts follow printf's %.13g choice between plain and exponent form, with the
// exponent written with at least three digits. 1234567890123 has 13 digits and stays plain, while
// 1e13 switches to exponent form, as does 0.00001.
TEST(Conversions, NumbersToText) {
  EXPECT_EQ(IntegerToText(0), "0");
  EXPECT_EQ(IntegerToText(-42), "-42");
  EXPECT_EQ(IntegerToText(INT_MIN), "-2147483648");
  EXPECT_EQ(IntegerToText(INT_MAX), "2147483647");
  const struct {
    double x;
    const char* want;
  } reals[] = {
      {0.0, "0"},
      {80.0, "80"},
      {-3.0, "-3"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333"},
      {1234567890123.0, "1234567890123"},
      {1e13, "1e+013"},
      {-2.5e15, "-2.5e+015"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {1.5e-300, "1.5e-300"},
  };
  for (const auto& r : reals) EXPECT_EQ(RealToText(r.x), r.want) << r.want;
}

// Leading space, tab, CR, LF and the full-width space are skipped. Full-width digits, sign and
// point count like ASCII ones. Reading stops at the first byte that cannot continue a number, so
// "2e+" gives 2 and "1,5" gives 1. Hex, inf and nan give 0, and 1e999 overflows to infinity.
TEST(Conversions, TextToNumber) {
  const struct {
    const char* name;
    std::string in;
    double want;
  } cases[] = {
      {"port after spaces", "   8080", 8080},
      {"port after tab and line break", "\t\r\n443", 443},
      {"full-width digits", "\xA3\xB8\xA3\xB0\xA3\xB8\xA3\xB0", 8080},
      {"full-width sign and point", "\xA3\xAD\xA3\xB1\xA3\xAE\xA3\xB5", -1.5},
      {"full-width space before digits",
       "\xA1\xA1"
       "12",
       12},
      {"no digits", "abc", 0},
      {"empty", "", 0},
      {"hex is not recognised", "0x1A", 0},
      {"inf is not recognised", "inf", 0},
      {"nan is not recognised", "nan", 0},
      {"stops at the first byte that cannot continue", "12ab", 12},
      {"sign and fraction", "-.5", -0.5},
      {"trailing point", "7.", 7},
      {"exponent", "1.5e3x", 1500},
      {"incomplete exponent", "2e+", 2},
      {"plus sign", "+9", 9},
      {"lone sign", "-", 0},
      {"lone point", ".", 0},
      {"space between sign and digits", "- 1", 0},
      {"comma is no decimal point", "1,5", 1},
      {"other double-byte character stops", "5" + kHanzi + "6", 5},
      {"cut character is dropped", "5\x81", 5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TextToNumber(c.in), c.want) << c.name;
  }
  EXPECT_TRUE(std::isinf(TextToNumber("1e999")));
}

TEST(Conversions, BytesAndSmallTexts) {
  const struct {
    std::string b;
    std::int32_t want;
  } ints[] = {
      {"", 0},
      {"\xC8", 200},
      {"\x01\x02", 0x0201},
      {"\x78\x56\x34\x12\xFF", 0x12345678},
      {"\xFF\xFF\xFF\xFF", -1},
      {std::string("\0\0\0\x80", 4), INT_MIN},
  };
  // Up to four bytes are read little-endian and extra bytes are ignored. Fewer bytes are
  // zero-extended, so "\xC8" gives 200, not a negative number.
  for (const auto& c : ints) EXPECT_EQ(BytesToInteger(c.b), c.want);

  // BytesToText stops at the first zero byte.
  EXPECT_EQ(BytesToText(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(BytesToText("abc"), "abc");
  EXPECT_EQ(CharFromCode(0), "");
  EXPECT_EQ(CharFromCode(0xC8), "\xC8");
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(BlankText(-1), "");
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankBytes(0), "");
  EXPECT_EQ(BlankBytes(2), std::string(2, '\0'));
  EXPECT_EQ(TextToBytes(""), "");
  EXPECT_EQ(ConcatText({"a", "", kHanzi}), "a" + kHanzi);
  EXPECT_EQ(ConcatBytes({std::string("\0", 1), "", "b"}), std::string("\0b", 2));
  EXPECT_TRUE(TextEquals("", std::string()));
  EXPECT_FALSE(TextEquals("a", "A"));
  const char memory[] = {'x', '\0', 'y'};
  EXPECT_EQ(BytesFromMemory(memory, 3), std::string(memory, 3));
  EXPECT_EQ(BytesFromMemory(memory, 0), "");
}

// Item positions start at 1, and empty items count like any other.
TEST(Lists, OneBasedPositions) {
  TextList texts;
  EXPECT_EQ(TextListCount(texts), 0);
  TextListAppend(texts, "a");
  TextListAppend(texts, "");
  EXPECT_EQ(TextListCount(texts), 2);
  EXPECT_EQ(TextListItem(texts, 1), "a");
  EXPECT_EQ(TextListItem(texts, 2), "");
  TextListClear(texts);
  EXPECT_EQ(TextListCount(texts), 0);

  BytesList bytes;
  BytesListAppend(bytes, std::string("\0", 1));
  BytesListAppend(bytes, "");
  EXPECT_EQ(BytesListCount(bytes), 2);
  EXPECT_EQ(BytesListItem(bytes, 1), std::string("\0", 1));
  EXPECT_EQ(BytesListItem(bytes, 2), "");
}

}  // namespace
}  // namespace keldwick
