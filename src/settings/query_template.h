// Query templates: what is searched for an address. In each template
// "{address}" stands for the address; the template "{address}" alone is the
// bare address, as every search was before templates.
#pragma once

#include <string_view>
#include <vector>

#include "text/text.h"

namespace keldwick {

inline constexpr std::string_view kAddressPlaceholder = "{address}";

// The templates of `utf8` (UTF-8) split at `separator` ('|' in a setting,
// '\n' in a file), each without the blanks around it (space, tab, CR),
// empty ones left out, as GBK. No template left gives {"{address}"}.
std::vector<Text> SplitQueryTemplates(std::string_view utf8, char separator);

// `queryTemplate` (GBK) with every "{address}" replaced by `address` (GBK).
Text ExpandQuery(const Text& queryTemplate, const Text& address);

}  // namespace keldwick
