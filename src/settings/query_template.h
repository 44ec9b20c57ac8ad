// Query templates: what is searched for an address. In each template
// "{address}" stands for the address; the template "{address}" alone is the
// bare address, as every search was before templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

inline constexpr std::string_view kAddressPlaceholder = "{address}";

// The templates of `utf8` (UTF-8) split at `separator` ('|' in a setting,
// '\n' in a file), each without the blanks around it (space, tab, CR),
// empty ones left out, "?" for what GBK cannot hold. No template left gives
// {"{address}"}.
std::vector<std::string> SplitQueryTemplates(std::string_view utf8, char separator);

// `queryTemplate` with every "{address}" replaced by `address`, both UTF-8.
std::string ExpandQuery(std::string_view queryTemplate, std::string_view address);

}  // namespace keldwick
