// Text operations over arbitrary GBK bytes, checked against the character
// walk: a found position holds the subtext at a character start and nothing
// earlier does; a replacement is the text rebuilt from successive finds; a
// split joins back to the text; trimming and space removal agree; numbers
// come back from their texts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/text.h"

namespace keldwick::fuzz {
namespace {

bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Character starts of the walk that begins at `from`; a cut character at the
// end is a start too (the operations compare there and then stop).
std::vector<std::size_t> CharStarts(std::string_view s, std::size_t from) {
  std::vector<std::size_t> starts;
  for (std::size_t i = from; i < s.size(); i += IsLead(s[i]) ? 2 : 1) starts.push_back(i);
  return starts;
}

bool EndsInCutChar(std::string_view s, std::size_t from) {
  const std::vector<std::size_t> starts = CharStarts(s, from);
  return !starts.empty() && starts.back() == s.size() - 1 && IsLead(s.back());
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameBytes(std::string_view a, std::string_view b, bool fold) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

bool IsSpaceChar(std::string_view s, std::size_t i) {
  return s[i] == ' ' || (i + 1 < s.size() && s.substr(i, 2) == "\xA1\xA1");
}

std::size_t Origin(OptionalInt start) {
  return start && *start > 1 ? static_cast<std::size_t>(*start) - 1 : 0;
}

void CheckFind(std::string_view text, std::string_view sub, OptionalInt start, bool ignoreCase) {
  const std::int32_t found = FindText(text, sub, start, ignoreCase);
  const std::size_t origin = Origin(start);
  if (origin > 0 && origin >= text.size()) {
    FUZZ_CHECK(found == -1);
    return;
  }
  if (sub.empty()) {
    FUZZ_CHECK(found == (text.empty() ? -1 : 1));
    return;
  }
  std::int32_t expected = -1;
  for (const std::size_t p : CharStarts(text, origin)) {
    if (text.size() - p >= sub.size() && SameBytes(text.substr(p, sub.size()), sub, ignoreCase)) {
      expected = static_cast<std::int32_t>(p + 1);
      break;
    }
  }
  FUZZ_CHECK(found == expected);
  if (found != -1 && !ignoreCase) {
    // The byte-wise search knows no characters, so it finds the same place
    // or an earlier one that starts on a second byte.
    const std::int32_t bytes = FindBytes(text, sub, start);
    FUZZ_CHECK(bytes != -1 && bytes <= found);
  }
}

// ReplaceSubtext must equal the text rebuilt from successive FindText calls,
// each walk going on right behind the previous match.
void CheckReplace(std::string_view text, std::string_view sub, const OptionalText& replacement,
                  OptionalInt start, OptionalInt count, bool caseSensitive) {
  const Text got = ReplaceSubtext(text, sub, replacement, start, count, caseSensitive);
  const std::size_t origin = Origin(start);
  const bool all = !count || *count < 0;
  if (text.empty() || sub.empty() || origin >= text.size() || (!all && *count == 0)) {
    FUZZ_CHECK(got == text);
    return;
  }
  const std::string_view with = replacement ? std::string_view(*replacement) : "";
  std::string want(text.substr(0, origin));
  std::size_t cur = origin;
  std::int32_t left = all ? -1 : *count;
  bool walkedToEnd = false;
  while (left != 0) {
    const std::int32_t p = FindText(text, sub, static_cast<std::int32_t>(cur) + 1, !caseSensitive);
    if (p == -1) {
      const std::size_t end = EndsInCutChar(text, cur) ? text.size() - 1 : text.size();
      want.append(text.substr(cur, end - cur));
      walkedToEnd = true;
      break;
    }
    want.append(text.substr(cur, static_cast<std::size_t>(p) - 1 - cur));
    want.append(with);
    cur = static_cast<std::size_t>(p) - 1 + sub.size();
    if (left > 0) --left;
  }
  if (!walkedToEnd) want.append(text.substr(cur));
  FUZZ_CHECK(got == want);
}

Text Join(const TextList& items, std::string_view delimiter) {
  Text joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined.append(delimiter);
    joined.append(items[i]);
  }
  return joined;
}

void CheckSplit(std::string_view text, const OptionalText& delimiter, OptionalInt limit) {
  const TextList items = SplitText(text, delimiter);
  const std::string_view delim = delimiter ? std::string_view(*delimiter) : ",";
  if (text.empty()) {
    FUZZ_CHECK(items.empty());
  } else if (delim.empty()) {
    FUZZ_CHECK(items.size() == 1 && items[0] == text);
  } else {
    // Joined again the items give the text, less a delimiter that ended it.
    const Text joined = Join(items, delim);
    const bool endsInDelimiter = text.size() >= delim.size() && text.ends_with(delim);
    FUZZ_CHECK(joined == text || (endsInDelimiter && joined + Text(delim) == text));
    if (!endsInDelimiter) FUZZ_CHECK(joined == text);
    for (const Text& item : items) FUZZ_CHECK(FindText(item, delim, std::nullopt, false) == -1);
  }
  if (limit) {
    // A limit keeps the first items of the unlimited result.
    const TextList limited = SplitText(text, delimiter, limit);
    const std::size_t keep = std::min<std::size_t>(std::max(*limit, 0), items.size());
    FUZZ_CHECK(limited == TextList(items.begin(), items.begin() + static_cast<long>(keep)));
  }
}

bool HasSpaceChar(std::string_view s) {
  for (const std::size_t i : CharStarts(s, 0)) {
    if (IsSpaceChar(s, i)) return true;
  }
  return false;
}

void CheckSpaces(std::string_view text) {
  const Text trimmed = TrimBothEnds(text);
  const Text removed = RemoveAllSpaces(text);
  const bool cut = EndsInCutChar(text, 0);
  const std::string_view kept = cut ? text.substr(0, text.size() - 1) : text;
  FUZZ_CHECK(kept.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(!trimmed.starts_with(' ') && !trimmed.starts_with("\xA1\xA1"));
  FUZZ_CHECK(!HasSpaceChar(removed) && !EndsInCutChar(removed, 0));
  FUZZ_CHECK(RemoveAllSpaces(removed) == removed);
  FUZZ_CHECK(removed.size() <= text.size());
  if (!cut) {
    const std::vector<std::size_t> starts = CharStarts(trimmed, 0);
    FUZZ_CHECK(starts.empty() || !IsSpaceChar(trimmed, starts.back()));
    FUZZ_CHECK(TrimBothEnds(trimmed) == trimmed);
    FUZZ_CHECK(RemoveAllSpaces(trimmed) == removed);
  }
}

void CheckCase(std::string_view text) {
  const Text upper = ToUpperCase(text);
  const Text lower = ToLowerCase(text);
  FUZZ_CHECK(upper.size() == text.size() && lower.size() == text.size());
  FUZZ_CHECK(ToLowerCase(upper) == lower && ToUpperCase(lower) == upper);
  const std::vector<std::size_t> starts = CharStarts(text, 0);
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool isStart = next < starts.size() && starts[next] == i;
    if (isStart) ++next;
    // Second bytes of characters never change.
    if (!isStart) FUZZ_CHECK(upper[i] == text[i] && lower[i] == text[i]);
  }
  FUZZ_CHECK(FindText(text, upper, std::nullopt, true) == (text.empty() ? -1 : 1));
}

void CheckNumbers(std::string_view text, std::int32_t n, double x) {
  const double value = TextToNumber(text);
  FUZZ_CHECK(!std::isnan(value));
  // Without the letters of hexadecimal, infinity and NaN forms, an ASCII
  // text reads like strtod reads it (the process runs in the "C" locale).
  const bool plainAscii = text.find_first_of("xXiInN") == std::string_view::npos &&
                          std::none_of(text.begin(), text.end(), [](char c) { return IsLead(c); });
  if (plainAscii) {
    const std::string copy(text);
    const double expected = std::strtod(copy.c_str(), nullptr);
    FUZZ_CHECK(value == expected);
  }
  FUZZ_CHECK(TextToNumber(IntegerToText(n)) == n);
  if (std::isfinite(x)) {
    const Text written = RealToText(x);
    const std::size_t e = written.find('e');
    if (e != Text::npos) FUZZ_CHECK(written.size() - (e + 2) >= 3);
    const double back = TextToNumber(written);
    FUZZ_CHECK(std::fabs(back - x) <= 1e-12 * std::fabs(x) + 1e-300);
  }
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: a flags byte; start, count and limit bytes (signed); four bytes of
// an integer and eight of a real; then the text, subtext, replacement and
// delimiter, each ended by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldwick;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const auto start = static_cast<std::int8_t>(in.Byte());
  const auto count = static_cast<std::int8_t>(in.Byte());
  const auto limit = static_cast<std::int8_t>(in.Byte());
  const std::int32_t n = in.Int32();
  const std::uint64_t low = static_cast<std::uint32_t>(in.Int32());
  const std::uint64_t bits = low | std::uint64_t{static_cast<std::uint32_t>(in.Int32())} << 32;
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  const std::string_view text = in.Part();
  const std::string_view sub = in.Part();
  const std::string_view replacement = in.Part();
  const std::string_view delimiter = in.Part();

  const OptionalInt startArg = flags & 1 ? OptionalInt(start) : std::nullopt;
  const bool ignoreCase = flags & 2;
  const OptionalInt countArg = flags & 4 ? OptionalInt(count) : std::nullopt;
  const OptionalInt limitArg = flags & 8 ? OptionalInt(limit) : std::nullopt;
  const OptionalText replacementArg = flags & 16 ? OptionalText(replacement) : std::nullopt;
  const OptionalText delimiterArg = flags & 32 ? OptionalText(delimiter) : std::nullopt;

  fuzz::CheckFind(text, sub, startArg, ignoreCase);
  fuzz::CheckReplace(text, sub, replacementArg, startArg, countArg, !ignoreCase);
  fuzz::CheckSplit(text, delimiterArg, limitArg);
  fuzz::CheckSpaces(text);
  fuzz::CheckCase(text);
  fuzz::CheckNumbers(text, n, x);
  return 0;
}
