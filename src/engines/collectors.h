// The three classic collectors, each a walk over the engine definition of
// its name, and the per-link filter they share with the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/result_list.h"
#include "engines/walk_services.h"
#include "pattern/pattern_object.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick {

// What a collector call shares with its job.
struct CollectorContext {
  WalkServices& services;
  const Settings& settings;
  std::int32_t failedRequests = 0;  // page requests that came back empty
};

// Adds every link (group 1 of matches 1..`matches` of `pattern`, which
// matched a GBK page) whose rest, once its site key is removed, contains
// `needle` (UTF-8); the list holds the links in UTF-8.
void KeepMatchingLinks(const PatternObject& pattern, std::int32_t matches, std::string_view needle,
                       ResultList& list);

// Each replaces `list` by a walk over the definition of its name: it walks pages 1, 2, 3, ... of
// its engine for `line` (UTF-8) until a page lacks the next-page marker, keeping every link whose
// text outside its site key contains `line` without "www". An empty reply ends the walk and is
// counted in `context`.
void BaiduCollector(const std::string& line, ResultList& list, CollectorContext& context);
void SogouCollector(const std::string& line, ResultList& list, CollectorContext& context);
void YahooCollector(const std::string& line, ResultList& list, CollectorContext& context);

}  // namespace keldwick
