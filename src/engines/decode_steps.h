// The decoding steps a definition lists for each link a page gives (see
// DecodeStep): entities, absolute, bing-u.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/engine_definition.h"

namespace keldwick {

// Takes `link` through `steps` in order; `pageUrl` is what the link is made
// absolute against. A link read by selectors comes with its entities decoded
// by the parser already (`entitiesDecoded`), and the entities step leaves it.
std::string ApplyDecodeSteps(std::string link, const std::vector<DecodeStep>& steps,
                             std::string_view pageUrl, bool entitiesDecoded);

namespace detail {

// Decodes the HTML character references of `text` (UTF-8) that end with ";":
// every name of HTML's table (exact case; &amp; &lt; &gt; &quot; &apos;
// &nbsp; in any case) and numeric ones. A character without a GBK form
// becomes its UTF-8 bytes percent-encoded, as the output file cannot hold
// it; anything else stays as it is.
std::string DecodeEntities(std::string_view text);

// The step "bing-u": the base64url text of the query item u after its "a1",
// when the link has one; otherwise the link unchanged.
std::string DecodeBingU(std::string_view link);

}  // namespace detail
}  // namespace keldwick
