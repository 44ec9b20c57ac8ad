#include "text/text.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "text/simd.h"

namespace keldwick {
namespace {

constexpr unsigned char kFullWidthSpaceByte = 0xA1;

unsigned char Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
bool IsLead(unsigned char b) { return b >= 0x80; }
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the character that begins at i: two for a lead byte, one else.
// A lead byte at the very end (a cut character) still counts as length two.
std::size_t CharLength(std::string_view s, std::size_t i) { return IsLead(Byte(s, i)) ? 2 : 1; }

// Whether p is a character start of the walk that began at `walkStart`.
// Every byte below 0x80 ends a character (it is a single byte or a second
// byte), so only the run of lead-range bytes just before p decides.
bool IsCharStart(std::string_view s, std::size_t walkStart, std::size_t p) {
  std::size_t q = p;
  while (q > walkStart && IsLead(Byte(s, q - 1))) --q;
  return (p - q) % 2 == 0;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Haystacks shorter than this (links, keys) are searched by the library's
// find, which has no set-up cost.
constexpr std::size_t kShortHaystack = 64;

// First position at or after `from` where the bytes of `sub` (non-empty)
// occur, or npos. On a page, sixty-four places at a time are tested for the
// first and the last byte of `sub` together and only those that pass are
// compared in full: a search that stops at every byte equal to the first of
// `sub` crawls, since the first byte of a marker such as "class=" is
// everywhere, and memmem manages less than half the speed.
#if defined(KELDWICK_AVX2_DISPATCH)
using detail::HasAvx2;

// The first start at or after `at`, in steps of 128, whose block of 128
// places may hold a start of a text beginning with `first` and ending with
// `last` (`lastBytes` being the page moved by the text's length less one);
// `blocksEnd` is one past the last start. It only skips places that cannot
// match, so the exact search goes on from where it stops.
__attribute__((target("avx2"))) __m256i CandidatesAvx2(const char* page, const char* lastBytes,
                                                       std::size_t p, __m256i firsts,
                                                       __m256i lasts) {
  return _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(page + p)), firsts),
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lastBytes + p)),
                        lasts));
}

__attribute__((target("avx2"))) std::size_t SkipWithoutCandidatesAvx2(const char* page,
                                                                      const char* lastBytes,
                                                                      std::size_t at,
                                                                      std::size_t blocksEnd,
                                                                      char first, char last) {
  const __m256i firsts = _mm256_set1_epi8(first);
  const __m256i lasts = _mm256_set1_epi8(last);
  for (; at + 128 <= blocksEnd; at += 128) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(CandidatesAvx2(page, lastBytes, at, firsts, lasts),
                                        CandidatesAvx2(page, lastBytes, at + 32, firsts, lasts)),
                        _mm256_or_si256(CandidatesAvx2(page, lastBytes, at + 64, firsts, lasts),
                                        CandidatesAvx2(page, lastBytes, at + 96, firsts, lasts)));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return at;
}
#endif

std::size_t FindBytesFrom(std::string_view s, std::string_view sub, std::size_t from) {
  if (from > s.size() || sub.size() > s.size() - from) return std::string_view::npos;
  if (s.size() - from < kShortHaystack) return s.find(sub, from);
  std::size_t at = from;
#if defined(__SSE2__)
  if (sub.size() >= 2) {
    const char* const lastBytes = s.data() + sub.size() - 1;
    const std::size_t blocksEnd = s.size() - sub.size() + 1;  // one past the last start
    const __m128i first = _mm_set1_epi8(sub.front());
    const __m128i last = _mm_set1_epi8(sub.back());
    const auto inBlock = [&](std::size_t p) {
      return _mm_and_si128(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p)), first),
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lastBytes + p)), last));
    };
    while (at + 16 <= blocksEnd) {
#if defined(KELDWICK_AVX2_DISPATCH)
      if (HasAvx2()) {
        at = SkipWithoutCandidatesAvx2(s.data(), lastBytes, at, blocksEnd, sub.front(), sub.back());
      }
#endif
      // Sixty-four places per test while no candidate shows; the scan calls
      // nothing, so its registers stay in place.
      while (at + 64 <= blocksEnd && _mm_movemask_epi8(_mm_or_si128(
                                         _mm_or_si128(inBlock(at), inBlock(at + 16)),
                                         _mm_or_si128(inBlock(at + 32), inBlock(at + 48)))) == 0) {
        at += 64;
      }
      unsigned candidates = 0;
      while (at + 16 <= blocksEnd &&
             (candidates = static_cast<unsigned>(_mm_movemask_epi8(inBlock(at)))) == 0) {
        at += 16;
      }
      for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t p = at + static_cast<std::size_t>(std::countr_zero(candidates));
        if (std::memcmp(s.data() + p + 1, sub.data() + 1, sub.size() - 2) == 0) return p;
      }
      if (at + 16 <= blocksEnd) at += 16;
    }
  }
#endif
  const void* found = memmem(s.data() + at, s.size() - at, sub.data(), sub.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
}

// First position at or after `from` where `sub` (non-empty) matches at a
// character start of the walk that begins at `from`, or npos.
std::size_t FindAtCharStart(std::string_view s, std::string_view sub, std::size_t from, bool fold) {
  if (fold) {
    const char first = FoldAscii(sub[0]);
    for (std::size_t i = from; i < s.size(); i += CharLength(s, i)) {
      if (s.size() - i < sub.size()) return std::string_view::npos;
      if (FoldAscii(s[i]) == first && EqualFolded(s.substr(i, sub.size()), sub)) return i;
    }
    return std::string_view::npos;
  }
  // Byte-exact: let the library find candidates and keep those that begin a
  // character. `known` is a character start at or before every candidate.
  std::size_t known = from;
  for (std::size_t p = FindBytesFrom(s, sub, from); p != std::string_view::npos;
       p = FindBytesFrom(s, sub, p + 1)) {
    if (IsCharStart(s, known, p)) return p;
    known = p + 1;  // p is a second byte, so the next byte begins a character
  }
  return std::string_view::npos;
}

// Whether the walk from `from` (a character start) ends in a cut character.
bool EndsInCutChar(std::string_view s, std::size_t from) {
  if (s.size() <= from) return false;
  const std::size_t last = s.size() - 1;
  return IsLead(Byte(s, last)) && IsCharStart(s, from, last);
}

bool IsSpaceAt(std::string_view s, std::size_t i) {
  if (s[i] == ' ') return true;
  return i + 1 < s.size() && Byte(s, i) == kFullWidthSpaceByte &&
         Byte(s, i + 1) == kFullWidthSpaceByte;
}

// Origin of a search from an optional 1-based start, without overflow.
std::size_t Origin(OptionalInt start) {
  if (!start.has_value() || *start <= 1) return 0;
  return static_cast<std::size_t>(*start) - 1;
}

template <typename MapAscii>
Text MapCase(std::string_view text, MapAscii map) {
  Text out(text);
  for (std::size_t i = 0; i < out.size(); i += CharLength(out, i)) {
    out[i] = map(out[i]);
  }
  return out;
}

// Full-width digits, signs and letters become ASCII, as do the full-width
// space, tilde and asterisk; a cut character at the end is dropped.
std::string NarrowFullWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = Byte(text, i);
    if (!IsLead(b)) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const unsigned char t = Byte(text, i + 1);
    if (b == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      out.push_back(static_cast<char>(t - 0x80));
    } else if (b == 0xA1 && t == 0xA1) {
      out.push_back(' ');
    } else if (b == 0xA1 && t == 0xAB) {
      out.push_back('~');
    } else if (b == 0xA1 && (t == 0xEE || t == 0xEF)) {
      out.push_back('*');
    } else {
      out.append(text.substr(i, 2));
    }
    i += 2;
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of `s` that is a decimal number: sign,
// digits with an optional point (at least one digit), optional exponent.
// Hexadecimal, "inf" and "nan" are not numbers here.
std::size_t DecimalPrefixLength(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const auto digitsFrom = [&](std::size_t j) {
    while (j < s.size() && IsDigit(s[j])) ++j;
    return j;
  };
  std::size_t end = digitsFrom(i);
  std::size_t digits = end - i;
  i = end;
  if (i < s.size() && s[i] == '.') {
    end = digitsFrom(i + 1);
    digits += end - (i + 1);
    i = end;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) i = digitsFrom(j);
  }
  return i;
}

// The "C" locale, so that a locale set by the window toolkit cannot change
// the decimal point.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

std::int32_t TextLength(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

Text LeftText(std::string_view text, std::int32_t n) {
  if (n <= 0) return {};
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text RightText(std::string_view text, std::int32_t n) {
  if (n <= 0) return {};
  const std::size_t k = std::min(static_cast<std::size_t>(n), text.size());
  return Text(text.substr(text.size() - k));
}

Text MidText(std::string_view text, std::int32_t start, std::int32_t n) {
  if (start < 1 || n <= 0) return {};
  const auto offset = static_cast<std::size_t>(start) - 1;
  if (offset >= text.size()) return {};
  return Text(text.substr(offset, static_cast<std::size_t>(n)));
}

std::int32_t FindText(std::string_view text, std::string_view subtext, OptionalInt start,
                      bool ignoreCase) {
  const std::size_t origin = Origin(start);
  if (origin > 0 && origin >= text.size()) return -1;
  if (subtext.empty()) return text.empty() ? -1 : 1;
  const std::size_t p = FindAtCharStart(text, subtext, origin, ignoreCase);
  return p == std::string_view::npos ? -1 : static_cast<std::int32_t>(p + 1);
}

Text ReplaceSubtext(std::string_view text, std::string_view subtext,
                    const OptionalText& replacement, OptionalInt start, OptionalInt count,
                    bool caseSensitive) {
  const std::size_t origin = Origin(start);
  const bool all = !count.has_value() || *count < 0;
  if (text.empty() || subtext.empty() || origin >= text.size() || (!all && *count == 0)) {
    return Text(text);
  }
  const std::string_view with = replacement ? std::string_view(*replacement) : std::string_view();
  Text out(text.substr(0, origin));
  std::size_t cur = origin;
  std::int32_t left = all ? -1 : *count;
  while (left != 0) {
    const std::size_t p = FindAtCharStart(text, subtext, cur, !caseSensitive);
    if (p == std::string_view::npos) {
      // The walk ran to the end, where a cut character is dropped.
      const std::size_t end = EndsInCutChar(text, cur) ? text.size() - 1 : text.size();
      out.append(text.substr(cur, end - cur));
      return out;
    }
    out.append(text.substr(cur, p - cur));
    out.append(with);
    cur = p + subtext.size();
    if (left > 0) --left;
  }
  out.append(text.substr(cur));
  return out;
}

TextList SplitText(std::string_view text, const OptionalText& delimiter, OptionalInt limit) {
  const std::string_view delim = delimiter ? std::string_view(*delimiter) : std::string_view(",");
  const bool limited = limit.has_value();
  std::int32_t left = limited ? std::max(*limit, 0) : -1;
  TextList items;
  if (text.empty() || left == 0) return items;
  if (delim.empty()) {
    items.emplace_back(text);
    return items;
  }
  std::size_t itemStart = 0;
  for (std::size_t p = FindAtCharStart(text, delim, 0, false); p != std::string_view::npos;
       p = FindAtCharStart(text, delim, itemStart, false)) {
    items.emplace_back(text.substr(itemStart, p - itemStart));
    itemStart = p + delim.size();
    if (limited && --left == 0) return items;
  }
  if (itemStart < text.size()) items.emplace_back(text.substr(itemStart));
  return items;
}

std::vector<std::string> SplitUtf8(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> items;
  if (delimiter.empty()) {
    if (!text.empty()) items.emplace_back(text);
    return items;
  }
  while (!text.empty()) {
    const std::size_t at = text.find(delimiter);
    items.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + delimiter.size());
  }
  return items;
}

std::string RemoveEvery(std::string_view text, std::string_view subtext) {
  if (subtext.empty()) return std::string(text);
  std::string out;
  for (std::size_t at = text.find(subtext); at != std::string_view::npos; at = text.find(subtext)) {
    out.append(text.substr(0, at));
    text.remove_prefix(at + subtext.size());
  }
  out.append(text);
  return out;
}

Text TrimBothEnds(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsSpaceAt(text, begin)) begin += CharLength(text, begin);
  std::size_t runStart = std::string_view::npos;
  for (std::size_t i = begin; i < text.size(); i += CharLength(text, i)) {
    if (IsLead(Byte(text, i)) && i + 1 >= text.size()) {
      return Text(text.substr(begin, i - begin));  // cut character: spaces before it stay
    }
    if (IsSpaceAt(text, i)) {
      if (runStart == std::string_view::npos) runStart = i;
    } else {
      runStart = std::string_view::npos;
    }
  }
  const std::size_t end = runStart == std::string_view::npos ? text.size() : runStart;
  return Text(text.substr(begin, end - begin));
}

Text RemoveAllSpaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (IsLead(Byte(text, i)) && i + 1 >= text.size()) break;
    if (!IsSpaceAt(text, i)) out.append(text.substr(i, CharLength(text, i)));
  }
  return out;
}

Text EscapeControlBytes(std::string_view text, std::string_view prefix) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += prefix;
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

Text ToUpperCase(std::string_view text) {
  return MapCase(text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

Text ToLowerCase(std::string_view text) { return MapCase(text, FoldAscii); }

bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (FoldAscii(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

Text IntegerToText(std::int32_t n) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return Text(buf, r.ptr);
}

Text RealToText(double x) {
  char buf[40];
  const int len = std::snprintf(buf, sizeof buf, "%.13g", x);
  Text out(buf, static_cast<std::size_t>(len));
  // The exponent is written with at least three digits ("1e+015").
  const std::size_t e = out.find('e');
  if (e != Text::npos) {
    const std::size_t digits = out.size() - (e + 2);
    if (digits < 3) out.insert(e + 2, 3 - digits, '0');
  }
  return out;
}

Text BytesToText(std::string_view b) { return Text(b.substr(0, b.find('\0'))); }

double TextToNumber(std::string_view text) {
  const std::string narrow = NarrowFullWidth(text);
  std::size_t i = 0;
  while (i < narrow.size() && (narrow[i] == ' ' || (narrow[i] >= '\t' && narrow[i] <= '\r'))) ++i;
  const std::size_t len = DecimalPrefixLength(std::string_view(narrow).substr(i));
  if (len == 0) return 0.0;
  const std::string number = narrow.substr(i, len);
  return strtod_l(number.c_str(), nullptr, CLocale());
}

Text CharFromCode(std::uint8_t code) {
  if (code == 0) return {};
  return Text(1, static_cast<char>(code));
}

Text BlankText(std::int32_t n) {
  if (n <= 0) return {};
  return Text(static_cast<std::size_t>(n), ' ');
}

Bytes TextToBytes(std::string_view text) { return Bytes(text); }

Text ConcatText(std::initializer_list<std::string_view> texts) { return ConcatBytes(texts); }

bool TextEquals(std::string_view a, std::string_view b) { return a == b; }

Bytes BlankBytes(std::int32_t n) {
  if (n <= 0) return {};
  return Bytes(static_cast<std::size_t>(n), '\0');
}

std::int32_t BytesLength(std::string_view b) { return static_cast<std::int32_t>(b.size()); }

Bytes LeftBytes(std::string_view b, std::int32_t n) {
  if (n <= 0) return {};
  return Bytes(b.substr(0, static_cast<std::size_t>(n)));
}

Bytes RightBytes(std::string_view b, std::int32_t n) { return RightText(b, n); }

Bytes MidBytes(std::string_view b, std::int32_t start, std::int32_t n) {
  const std::size_t offset = std::min(Origin(start), b.size());
  if (n <= 0) return {};
  return Bytes(b.substr(offset, static_cast<std::size_t>(n)));
}

std::int32_t FindBytes(std::string_view b, std::string_view pattern, OptionalInt start) {
  if (pattern.empty()) return -1;
  const std::size_t p = b.find(pattern, Origin(start));
  return p == std::string_view::npos ? -1 : static_cast<std::int32_t>(p + 1);
}

Bytes BytesFromMemory(const void* location, std::int32_t n) {
  if (n <= 0) return {};
  return Bytes(static_cast<const char*>(location), static_cast<std::size_t>(n));
}

std::int32_t BytesToInteger(std::string_view b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < b.size(); ++i) {
    v |= static_cast<std::uint32_t>(Byte(b, i)) << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

Bytes ConcatBytes(std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (const auto part : parts) total += part.size();
  Bytes out;
  out.reserve(total);
  for (const auto part : parts) out.append(part);
  return out;
}

void TextListAppend(TextList& list, std::string_view text) { list.emplace_back(text); }
std::int32_t TextListCount(const TextList& list) { return static_cast<std::int32_t>(list.size()); }
const Text& TextListItem(const TextList& list, std::int32_t i) {
  return list[static_cast<std::size_t>(i - 1)];
}
void TextListClear(TextList& list) { list.clear(); }
void BytesListAppend(BytesList& list, std::string_view b) { list.emplace_back(b); }
std::int32_t BytesListCount(const BytesList& list) {
  return static_cast<std::int32_t>(list.size());
}
const Bytes& BytesListItem(const BytesList& list, std::int32_t i) {
  return list[static_cast<std::size_t>(i - 1)];
}

}  // namespace keldwick
