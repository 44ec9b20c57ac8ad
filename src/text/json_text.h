// UTF-8 read a code point at a time, and texts as JSON strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace keldwick {

// The code point of the UTF-8 sequence at `at` and its length; nothing for a
// byte that does not start a well-formed sequence (overlong forms and
// surrogates included).
std::optional<std::pair<char32_t, std::size_t>> NextCodePoint(std::string_view text,
                                                              std::size_t at);

// Returns `text` (UTF-8) as a JSON string: quoted, with quotes, backslashes,
// control characters and U+2028/U+2029 escaped, and a byte that is not UTF-8
// as U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace keldwick
