// Text and byte primitives: slicing, searching, replacing, splitting, trimming,
// case mapping and conversions, with 1-based positions and -1 for "not found".
//
// A `Text` holds bytes without a zero byte inside; a `Bytes` value may hold
// any bytes. Operations that look inside a `Text` walk it by GBK character (a
// byte of 0x80 or above opens a two-byte character, so a match never starts
// on a second byte): they serve the bytes that edges exchange in GBK, such as
// header lines and cookies. Texts inside the program are UTF-8; the UTF-8
// operations below serve them. Nothing here throws or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

using Text = std::string;
using Bytes = std::string;
using TextList = std::vector<Text>;
using BytesList = std::vector<Bytes>;

// An argument the caller may leave out; std::nullopt is "left out", which is
// not the same as any given value.
using OptionalInt = std::optional<std::int32_t>;
using OptionalText = std::optional<Text>;

// Returns the number of bytes of `text`.
std::int32_t TextLength(std::string_view text);
// Returns the first min(n, length) bytes; empty for n <= 0.
Text LeftText(std::string_view text, std::int32_t n);
// Returns the last min(n, length) bytes; empty for n <= 0.
Text RightText(std::string_view text, std::int32_t n);
// Returns n bytes from 1-based `start`; empty when start < 1 or past the end.
Text MidText(std::string_view text, std::int32_t start, std::int32_t n);

// Returns the 1-based position of `subtext` at a character start at or after
// `start`, or -1. An empty subtext gives 1 while any byte remains to search.
std::int32_t FindText(std::string_view text, std::string_view subtext, OptionalInt start,
                      bool ignoreCase);

// Replaces up to `count` occurrences (all when left out or negative) from
// `start`; a left-out replacement deletes.
Text ReplaceSubtext(std::string_view text, std::string_view subtext,
                    const OptionalText& replacement, OptionalInt start, OptionalInt count,
                    bool caseSensitive);

// Splits at `delimiter` (a comma when left out); a trailing delimiter gives no
// empty last item; `limit` keeps only the first items.
TextList SplitText(std::string_view text, const OptionalText& delimiter = std::nullopt,
                   OptionalInt limit = std::nullopt);

// Removes half-width (0x20) and full-width (0xA1 0xA1) spaces at both ends.
Text TrimBothEnds(std::string_view text);
// Removes every half-width and full-width space; tabs and line breaks stay.
Text RemoveAllSpaces(std::string_view text);
// Returns `text` with every control byte (below 0x20, and 0x7F) written as
// `prefix` and two upper-case hex digits ("%" gives %0D, "\\x" gives \x0D),
// so that one text stays one line and cannot steer a terminal.
Text EscapeControlBytes(std::string_view text, std::string_view prefix);
// ASCII-only case mapping that never touches second bytes of characters.
Text ToUpperCase(std::string_view text);
Text ToLowerCase(std::string_view text);
// Whether `text` begins with `lowerPrefix` (lower-case ASCII), whatever the
// case of its ASCII letters ("HTTP://" begins with "http://").
bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix);

// "%d".
Text IntegerToText(std::int32_t n);
// "%.13g".
Text RealToText(double x);
// The bytes up to the first zero byte.
Text BytesToText(std::string_view b);
// atof of the text after full-width digits, signs and letters became ASCII.
double TextToNumber(std::string_view text);
// A one-byte text; code 0 gives the empty text.
Text CharFromCode(std::uint8_t code);
// n spaces; empty for n <= 0.
Text BlankText(std::int32_t n);
Bytes TextToBytes(std::string_view text);
Text ConcatText(std::initializer_list<std::string_view> texts);
bool TextEquals(std::string_view a, std::string_view b);

// n zero bytes; empty for n <= 0.
Bytes BlankBytes(std::int32_t n);
std::int32_t BytesLength(std::string_view b);
// The first/last k bytes, k = n clamped to 0..length.
Bytes LeftBytes(std::string_view b, std::int32_t n);
Bytes RightBytes(std::string_view b, std::int32_t n);
// Unlike MidText, a start of 0 or less reads from the first byte.
Bytes MidBytes(std::string_view b, std::int32_t start, std::int32_t n);
// Byte-wise search without the character walk; an empty pattern gives -1.
std::int32_t FindBytes(std::string_view b, std::string_view pattern,
                       OptionalInt start = std::nullopt);
Bytes BytesFromMemory(const void* location, std::int32_t n);
// The first four bytes as little-endian int32, missing bytes read as zero.
std::int32_t BytesToInteger(std::string_view b);
Bytes ConcatBytes(std::initializer_list<std::string_view> parts);

// UTF-8 texts need no character walk: no byte of a longer character is
// ASCII, or the first byte of another character, so a byte-wise search
// finds whole characters only.
//
// Splits `text` at every `delimiter` (not empty) as SplitText does: the empty
// text gives no item, a trailing delimiter no empty last item.
std::vector<std::string> SplitUtf8(std::string_view text, std::string_view delimiter);
// Removes every occurrence of `subtext` (not empty), from the left.
std::string RemoveEvery(std::string_view text, std::string_view subtext);

// 1-based list access; TextListItem requires 1 <= i <= count.
void TextListAppend(TextList& list, std::string_view text);
std::int32_t TextListCount(const TextList& list);
const Text& TextListItem(const TextList& list, std::int32_t i);
void TextListClear(TextList& list);
void BytesListAppend(BytesList& list, std::string_view b);
std::int32_t BytesListCount(const BytesList& list);
const Bytes& BytesListItem(const BytesList& list, std::int32_t i);

}  // namespace keldwick
