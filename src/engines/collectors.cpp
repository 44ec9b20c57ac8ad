/*
 * Routes the three classic collectors through one shared walk. Each passes its engine name to
 * Collect, which takes the settings' definition of that name before the built-in one, walks it for
 * the line and replaces the list with the walk's links, adding its failed requests to the context.
 * KeepMatchingLinks works on its own, from the submatches of a pattern already run over a GBK
 * page.
 */
#include "engines/collectors.h"

#include "engines/engine_walk.h"
#include "settings/engine_definition.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// The classic collectors are walks over the built-in definitions of their
// name (or of the settings' definition under that name).
void Collect(std::string_view name, const std::string& line, ResultList& list,
             CollectorContext& context) {
  // A definition in the settings under this name takes the place of the built-in one.
  const EngineDefinition* definition = FindEngine(context.settings.engineDefinitions, name);
  if (definition == nullptr) definition = FindEngine(BuiltInEngines(), name);
  WalkEnvironment environment = DefaultWalkEnvironment();
  EngineRunner runner(*definition, context.settings, environment);
  EngineWalk walk = runner.Walk(line, context.services);
  context.failedRequests += walk.failedRequests;
  // The list is replaced, not added to; the links go in in the order the walk found them.
  list.Clear();
  for (const FoundLink& link : walk.links) AddIfAbsent(link.url, list);
}

}  // namespace

void KeepMatchingLinks(const PatternObject& pattern, std::int32_t matches, std::string_view needle,
                       ResultList& list) {
  // Matches are counted from 1, and group 1 of each is the link.
  for (std::int32_t i = 1; i <= matches; ++i) {
    // The needle is UTF-8, so the GBK link is converted before it is tested and kept.
    const std::string link = GbkToUtf8(pattern.SubMatch(i, 1));
    if (LinkPassesFilter(link, needle)) AddIfAbsent(link, list);
  }
}

void BaiduCollector(const std::string& line, ResultList& list, CollectorContext& context) {
  Collect("baidu", line, list, context);
}

void SogouCollector(const std::string& line, ResultList& list, CollectorContext& context) {
  Collect("sogou", line, list, context);
}

void YahooCollector(const std::string& line, ResultList& list, CollectorContext& context) {
  Collect("yahoo", line, list, context);
}

}  // namespace keldwick
