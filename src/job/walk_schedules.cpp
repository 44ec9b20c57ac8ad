#include "job/walk_schedules.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/parallel_walks.h"
#include "job/proxy_pool.h"
#include "settings/query_template.h"

namespace keldwick {
namespace {

// The walks of one line and query template, when they were made before
// their turn: by engine, nothing for an engine that did not walk.
using MadeWalks = std::vector<std::optional<EngineWalk>>;

// Whether each engine's walk of line `index` with template `q` was done
// before this turn: by an earlier job, or by this one when the settings name
// the same engine or template twice. Asked once for all the engines, before
// any of them walks.
std::vector<bool> WalkedBefore(const JobRun& run, std::size_t engines, std::size_t index,
                               std::size_t q) {
  std::vector<bool> before(engines);
  for (std::size_t e = 0; e < engines; ++e) before[e] = run.Done(index, q, e);
  return before;
}

// Takes the engines' turns at line `index` with template `q` in engine order:
// an engine left out counts the line as skipped, the others walk it (or
// hand over what `made` holds for them) and the walk is recorded.
void TakeTurns(JobRun& run, std::size_t index, std::size_t q, const std::vector<bool>& before,
               MadeWalks made) {
  std::vector<ChosenEngine>& engines = run.Engines();
  for (std::size_t e = 0; e < engines.size(); ++e) {
    ++engines[e].turns;
    if (before[e]) continue;
    if (engines[e].LeftOut()) {
      run.CountSkip(e, index);
      continue;
    }
    EngineWalk walk = made.empty() ? run.Walk(index, q, e, run.Services()) : std::move(*made[e]);
    run.RecordWalk(index, q, e, std::move(walk));
    run.ShowTallies(index);
    if (run.Stopped()) break;
  }
}

// Each line and template in order; `walkLine` takes the turns of one.
template <typename WalkLine>
void WalkLines(JobRun& run, const WalkLine& walkLine) {
  for (std::size_t index = 0; index < run.Lines().size() && !run.Stopped(); ++index) {
    for (std::size_t q = 0; q < run.Templates().size() && !run.Stopped(); ++q) {
      walkLine(index, q, WalkedBefore(run, run.Engines().size(), index, q));
    }
    if (!run.Stopped()) run.ShowTallies(index + 1);
  }
}

// What a pooled job is to walk: the walks no earlier job finished, and how
// many of them each line has.
struct PoolPlan {
  std::vector<PooledWalk> walks;
  std::vector<std::size_t> walksLeft;  // by line
};

// Plans every walk in line, template and engine order; a walk done before
// takes its engine's turn at once.
PoolPlan PlanPooledWalks(JobRun& run) {
  PoolPlan plan;
  plan.walksLeft.assign(run.Lines().size(), 0);
  std::vector<ChosenEngine>& engines = run.Engines();
  for (std::size_t index = 0; index < run.Lines().size(); ++index) {
    for (std::size_t q = 0; q < run.Templates().size(); ++q) {
      for (std::size_t e = 0; e < engines.size(); ++e) {
        if (run.Done(index, q, e)) {
          ++engines[e].turns;
        } else {
          plan.walks.push_back({e, index, q});
          ++plan.walksLeft[index];
        }
      }
    }
  }
  return plan;
}

// A runner for each entry of the pool, by engine.
PoolRunners RunnersFor(JobRun& run, std::size_t entries) {
  PoolRunners runners(run.Engines().size());
  for (std::size_t e = 0; e < runners.size(); ++e) {
    for (std::size_t slot = 0; slot < entries; ++slot) {
      runners[e].push_back(std::make_unique<EngineRunner>(run.Engines()[e].Definition(),
                                                          run.JobSettings(), run.Environment()));
      run.Equip(*runners[e].back());
    }
  }
  return runners;
}

// The engine's tally of what went through each entry of the pool.
void TallyEntries(JobRun& run, const ProxyPool& pool, std::size_t engine) {
  EngineTally& tally = run.Tally(engine);
  tally.entries = pool.Tallies(engine);
  tally.blocks = 0;
  for (const EntryTally& entry : tally.entries) tally.blocks += entry.blocks;
}

std::vector<std::string> Captions(const std::vector<ChosenEngine>& engines) {
  std::vector<std::string> captions;
  for (const ChosenEngine& engine : engines) captions.push_back(engine.Definition().caption);
  return captions;
}

}  // namespace

void WalkInTurn(JobRun& run) {
  WalkLines(run, [&](std::size_t index, std::size_t q, const std::vector<bool>& before) {
    TakeTurns(run, index, q, before, {});
  });
}

void WalkEnginesAtOnce(JobRun& run) {
  WalkLines(run, [&](std::size_t index, std::size_t q, const std::vector<bool>& before) {
    std::vector<ChosenEngine>& engines = run.Engines();
    MadeWalks made(engines.size());
    RunWalksInParallel(run.Services(), engines.size(), [&](std::size_t e, JobServices& shared) {
      if (engines[e].LeftOut() || before[e]) return;
      made[e] = run.Walk(index, q, e, shared);
    });
    TakeTurns(run, index, q, before, std::move(made));
  });
}

void WalkThroughPool(JobRun& run) {
  std::vector<ChosenEngine>& engines = run.Engines();
  ProxyPool pool(run.JobSettings(), Captions(engines), run.Environment());
  const PoolPlan plan = PlanPooledWalks(run);
  std::vector<std::size_t> walksLeft = plan.walksLeft;
  std::size_t linesDone =
      static_cast<std::size_t>(std::count(walksLeft.begin(), walksLeft.end(), 0));
  // Walks end on their own threads; each engine's time in them is added up
  // there and handed to the run as each walk is recorded.
  std::mutex secondsMutex;
  std::vector<double> walkSeconds(engines.size(), 0);
  std::vector<PooledWalk> notMade;
  RunPooledWalks(
      run.Services(), pool, RunnersFor(run, pool.Size()), plan.walks,
      [&](const PooledWalk& walk, EngineRunner& runner, JobServices& shared, WalkRoutes& routes) {
        const std::string& line = run.Lines()[walk.index];
        const double start = run.Clock();
        EngineWalk found =
            runner.Walk(line, ExpandQuery(run.Templates()[walk.query], line), shared, routes);
        std::lock_guard lock(secondsMutex);
        walkSeconds[walk.engine] += run.Clock() - start;
        return found;
      },
      [&](JobServices& serial, const PooledWalk& walk, std::optional<EngineWalk> found) {
        run.ReportTo(serial);
        ++engines[walk.engine].turns;
        {
          std::lock_guard lock(secondsMutex);
          engines[walk.engine].walkSeconds = walkSeconds[walk.engine];
        }
        if (found) {
          run.RecordWalk(walk.index, walk.query, walk.engine, std::move(*found));
        } else {
          notMade.push_back(walk);
        }
        if (--walksLeft[walk.index] == 0) ++linesDone;
        TallyEntries(run, pool, walk.engine);
        run.ShowTallies(linesDone);
      });
  run.ReportTo(run.Services());
  // Walks of an engine left out count each later address once, as without
  // a pool.
  for (const PooledWalk& walk : notMade) {
    if (engines[walk.engine].LeftOut()) run.CountSkip(walk.engine, walk.index);
  }
  for (std::size_t e = 0; e < engines.size(); ++e) TallyEntries(run, pool, e);
}

}  // namespace keldwick
