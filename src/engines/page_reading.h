// Helpers of reading a result page that the engine's own tests reach
// directly.
#pragma once

#include <string>
#include <string_view>

namespace keldwick::detail {

// Returns the URL of the first <meta http-equiv="refresh" ... URL=...> in
// `page` (UTF-8), with its entities decoded, or "".
std::string MetaRefreshUrl(std::string_view page);

}  // namespace keldwick::detail
