#include "job/address_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>

#include "i18n/i18n.h"
#include "text/text.h"

namespace keldwick {
namespace {

// The ideographic space is three UTF-8 bytes, so blanks are matched as strings rather than single
// chars.
constexpr std::array<std::string_view, 3> kBlanks = {" ", "\t", "\xE3\x80\x80"};  // U+3000

// Removes at most one blank per call; Tidy loops, so " \ta" loses both.
bool TakeBlankPrefix(std::string_view& text) {
  for (const std::string_view blank : kBlanks) {
    if (text.starts_with(blank)) {
      text.remove_prefix(blank.size());
      return true;
    }
  }
  return false;
}

bool TakeBlankSuffix(std::string_view& text) {
  for (const std::string_view blank : kBlanks) {
    if (text.ends_with(blank)) {
      text.remove_suffix(blank.size());
      return true;
    }
  }
  return false;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool TakeScheme(std::string_view& text) {
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    if (text.size() > scheme.size() && StartsWithIgnoringCase(text, scheme)) {
      text.remove_prefix(scheme.size());
      return true;
    }
  }
  return false;
}

// A host followed by its slash and nothing else.
bool TakeHostSlash(std::string_view& text) {
  // Only a slash that is both the first and the last byte goes: "a.test/" becomes "a.test", while
  // "a.test/blog/" and "/" stay.
  if (text.size() < 2 || text.find('/') != text.size() - 1) return false;
  text.remove_suffix(1);
  return true;
}

// What was done to one line, so that the list can say it once.
struct Tidied {
  std::string_view address;
  bool blanks = false;
  bool scheme = false;
  bool slash = false;
};

Tidied Tidy(std::string_view line) {
  Tidied tidied;
  while (TakeBlankPrefix(line)) tidied.blanks = true;
  while (TakeBlankSuffix(line)) tidied.blanks = true;
  tidied.scheme = TakeScheme(line);
  tidied.slash = TakeHostSlash(line);
  tidied.address = line;
  return tidied;
}

}  // namespace

std::string TidyAddress(std::string_view line) { return std::string(Tidy(line).address); }

std::string AddressKey(std::string_view line) { return AsciiLower(Tidy(line).address); }

AddressList TidyAddressList(const std::vector<std::string>& lines) {
  AddressList list;
  std::int32_t blanks = 0;
  std::int32_t schemes = 0;
  std::int32_t slashes = 0;
  std::int32_t empty = 0;
  std::int32_t repeats = 0;
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    const Tidied tidied = Tidy(line);
    if (tidied.address.empty()) {
      ++empty;
      continue;
    }
    // "A.test" after "a.test" is a repeat; a repeat's own blanks or scheme are not counted.
    if (!seen.insert(AsciiLower(tidied.address)).second) {
      ++repeats;
      continue;
    }
    blanks += tidied.blanks ? 1 : 0;
    schemes += tidied.scheme ? 1 : 0;
    slashes += tidied.slash ? 1 : 0;
    list.addresses.emplace_back(tidied.address);
  }
  const auto say = [&](std::int32_t count, const char* singular, const char* plural) {
    if (count > 0) list.changes.push_back(TrN(singular, plural, count, {IntegerToText(count)}));
  };
  say(blanks, TrNoop("Took the blanks off %1 address"), TrNoop("Took the blanks off %1 addresses"));
  say(schemes, TrNoop("Took a leading http:// or https:// off %1 address"),
      TrNoop("Took a leading http:// or https:// off %1 addresses"));
  say(slashes, TrNoop("Took a trailing / off %1 address"),
      TrNoop("Took a trailing / off %1 addresses"));
  say(empty, TrNoop("Skipped %1 blank line"), TrNoop("Skipped %1 blank lines"));
  say(repeats, TrNoop("Took off %1 repeated address"), TrNoop("Took off %1 repeated addresses"));
  return list;
}

}  // namespace keldwick
