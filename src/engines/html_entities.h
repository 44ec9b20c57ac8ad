// The named character references of HTML ("&eacute;", "&hellip;", ...), the
// whole table that browsers know.
#pragma once

#include <optional>
#include <string_view>

namespace keldwick {

// Returns the UTF-8 text of the reference `name`, given without "&" and ";"
// and in its exact letter case ("eacute", "Eacute"), or nothing when HTML
// knows no such name. A few names stand for two characters.
std::optional<std::string_view> NamedCharacter(std::string_view name);

}  // namespace keldwick
