// The three classic collectors, each a walk over the engine definition of
// its name, and the per-link filter they share with the benchmarks.
#pragma once

#include <cstdint>

#include "engines/job_services.h"
#include "engines/result_list.h"
#include "pattern/pattern_object.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick {

// What a collector call shares with its job.
struct CollectorContext {
  JobServices& services;
  const Settings& settings;
  std::int32_t failedRequests = 0;  // page requests that came back empty
};

// Adds every link (group 1 of matches 1..`matches` of `pattern`) whose rest,
// once its site key is removed, contains `needle`.
void KeepMatchingLinks(const PatternObject& pattern, std::int32_t matches, const Text& needle,
                       ResultList& list);

// Each replaces `list` by a walk over the definition of its name: it walks pages 1, 2, 3, ... of
// its engine for `line` until a page lacks the next-page marker, keeping every link whose text
// outside its site key contains `line` without "www". An empty reply ends the
// walk and is counted in `context`.
void BaiduCollector(const Text& line, ResultList& list, CollectorContext& context);
void SogouCollector(const Text& line, ResultList& list, CollectorContext& context);
void YahooCollector(const Text& line, ResultList& list, CollectorContext& context);

}  // namespace keldwick
