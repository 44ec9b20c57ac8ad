// The engines a job walks with: those the setting `engines` names that are
// defined and can run, in its order, each with what the job follows of it
// from walk to walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engines/engine_walk.h"
#include "engines/job_services.h"
#include "settings/settings.h"

namespace keldwick {

// No line: an engine that has counted no address as skipped.
inline constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

struct ChosenEngine {
  std::unique_ptr<EngineRunner> runner;
  std::int32_t blockedAt = -1;  // index into the outcome's blocked list; -1 while not blocked
  std::set<FailedExchange> reasonsShown;        // failure reasons already named in a notice
  std::int32_t turns = 0;                       // walks made or left out for a block
  std::int32_t walks = 0;                       // walks made
  double walkSeconds = 0;                       // time spent in its walks
  std::set<std::size_t> countedLines;           // the lines counted as walked
  std::size_t skippedLine = kNoLine;            // the last line counted as skipped
  std::map<std::string, std::size_t> unreadAt;  // by reason: index into the outcome's unread
  std::set<bool> repeatsShown;                  // by sameAsPrevious

  const EngineDefinition& Definition() const { return runner->Definition(); }
  // Whether it blocked and is not asked again in this job.
  bool LeftOut() const { return blockedAt >= 0; }
};

// Returns the engines of `settings.engines` that can run, in its order,
// each with a runner in `environment`; each one left out is named to
// `services` with why (unknown, or its definition is wrong).
std::vector<ChosenEngine> ChooseEngines(const Settings& settings, WalkEnvironment& environment,
                                        JobServices& services);

}  // namespace keldwick
