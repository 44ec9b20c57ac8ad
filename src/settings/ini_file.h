// Editing keldwick.ini in place: one value is read or replaced by its line,
// and every other byte of the file stays as it was (comments, blank lines,
// names this program does not know, other sections, line endings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldwick {

// Sections are named by what stands between '[' and ']' with the blanks
// around it removed ("engine baidu"); "" is the part before the first
// section header. Names and values are trimmed of blanks.

// Returns `s` without the blanks (space, tab, CR) at both ends, as every
// reader of the file takes names, values and section headers.
std::string_view TrimIniBlanks(std::string_view s);

// Returns whether a line, trimmed of blanks, is a comment: its first
// character is '#' or ';'. Only whole lines are comments; a '#' later in a
// line is part of the value (a regular expression may hold one).
bool IsIniComment(std::string_view trimmedLine);

// Returns the value of a switch: 1, true, yes or on, or 0, false, no or off,
// in any case; nothing for any other text.
std::optional<bool> ParseIniSwitch(std::string_view value);

// Returns the value of the last `name = value` line of `section` (the one the
// loader keeps), or nothing when there is none.
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view name);

// Returns `text` with the value of `name` in `section` replaced by `value`:
// the last line that sets it is rewritten and keeps its own spacing; without
// such a line one is added after the section's last line, and a missing
// section is added at the end. Line breaks inside `value` become spaces, so
// that a value can never add lines of its own.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view name,
                        std::string_view value);

}  // namespace keldwick
