// A definition tried on a page already at hand (a saved one), without a
// request: what each key found there, read by the walk's own ExaminePage so
// that a trial and a walk can never disagree about a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_walk.h"
#include "settings/engine_definition.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick {

// What becomes of one link in a walk for the address.
enum class LinkVerdict : std::uint8_t {
  kKept,                  // saved for the address
  kNotFiltered,           // no address given: not put to the filter
  kEmpty,                 // the decoding steps left nothing
  kRepeat,                // an earlier link of the page is the same
  kRedirect,              // an engine redirect: the walk asks where it leads and filters that
  kAddressMissing,        // the address is not in the link
  kAddressOnlyInSiteKey,  // the address is in the link's own site key only
};

// Returns `verdict` in English words for the command line.
std::string_view LinkVerdictText(LinkVerdict verdict);

struct TriedLink {
  std::string found;            // as the page gave it, before the decoding steps
  std::string link;             // after them
  std::string title;            // "" without one
  std::int32_t container = -1;  // the container it came from; -1: a match of `link`
  LinkVerdict verdict = LinkVerdict::kNotFiltered;
};

struct PageTrial {
  std::string pageUrl;  // what relative links were made absolute against
  PageLinks page;       // as ExaminePage gave it
  PageTrace trace;
  std::vector<TriedLink> links;
  bool unread = false;  // the walk would report the page as not read ("格式")
  // The first key that found nothing, in the order a definition is read
  // (result, result-url, title, next; or link, next); "" when each found
  // something, or the page is a block page.
  std::string firstEmptyKey;
};

// Reads `body` (as the reply brought it, after decompression; `headers` may
// name its charset) with `definition` as a walk for `address` would read its
// first page; an empty `pageUrl` is that page's URL. An empty `address`
// puts no link to the filter.
PageTrial TryDefinition(const EngineDefinition& definition, const Settings& settings,
                        std::string_view body, const Text& headers, const std::string& address,
                        std::string pageUrl);

}  // namespace keldwick
