// Folding the "Set-Cookie: " lines of a reply header block into a cookie text
// by plain text work; attributes are dropped.
#pragma once

#include <string_view>

#include "text/text.h"

namespace keldwick {

// Returns `cookieText` with every "Set-Cookie: " line of `headerText` merged.
Text MergeSetCookies(std::string_view cookieText, std::string_view headerText);

// Steps of the merge, exposed for tests.
TextList SplitHeaderLines(std::string_view text);
Text SetCookieName(std::string_view line);
Text ValueAfterName(std::string_view text, std::string_view name);
Text MergeCookiePair(std::string_view pair, std::string_view cookieText);

}  // namespace keldwick
