// A pool of proxies as one job uses it: walks spread over its entries, an
// entry that an engine blocked set aside for that engine for a while, an
// entry that keeps failing dropped, and what went through each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine_walk.h"
#include "engines/job_services.h"
#include "engines/walk_routes.h"
#include "settings/settings.h"

namespace keldwick {

// An entry that fails this many times in a row is dropped for the job.
constexpr std::int32_t kEntryFailuresInRow = 3;

class ProxyPool {
 public:
  // The entries of `settings.proxies`, for engines with these captions (for
  // the notices), in the order the job runs them. `environment` gives the
  // clock of cool-downs; it must outlive the pool.
  ProxyPool(const Settings& settings, std::vector<std::string> captions,
            WalkEnvironment& environment);
  ProxyPool(const ProxyPool&) = delete;
  ProxyPool& operator=(const ProxyPool&) = delete;
  ~ProxyPool();

  std::size_t Size() const { return entries_.size(); }
  // Hands out lanes of engine `engine` to one walk; notices go to `services`,
  // whose stop ends every wait at once.
  std::unique_ptr<WalkRoutes> RoutesFor(std::size_t engine, JobServices& services);
  // Whether the engine was left out: every entry set aside for it longer
  // than the job could wait.
  bool LeftOut(std::size_t engine) const;
  // What went through each entry for `engine`, benched time up to now.
  std::vector<EntryTally> Tallies(std::size_t engine) const;

 private:
  class Routes;
  struct Lane;
  struct Entry {
    std::string url;  // as given; kDirectEntry for none
    std::int32_t failuresInRow = 0;
    std::string dropped;  // why, once dropped
  };
  WalkLane* Take(std::size_t engine, int priority, NoLane& why, FailedExchange& failure,
                 JobServices& services);
  WalkLane* Blocked(std::size_t engine, WalkLane& lane, NoLane& why, JobServices& services);
  WalkLane* Failed(std::size_t engine, WalkLane& lane, const FailedExchange& failure, NoLane& why,
                   JobServices& services);
  void Sent(std::size_t engine, WalkLane& lane);
  void Answered(std::size_t engine, WalkLane& lane, bool page);
  void Release(std::size_t engine, WalkLane& lane);
  std::size_t IndexOf(std::size_t engine, const WalkLane& lane) const;
  void ComeBack(std::size_t engine, double now);
  void EndWait(double now);

  const Settings& settings_;
  std::vector<std::string> captions_;
  WalkEnvironment& environment_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  std::vector<std::vector<Lane>> lanes_;  // by engine, then entry; never resized
  // Walks waiting for a lane of each engine, served in order: (priority,
  // ticket), a walk already under way before a new one.
  std::vector<std::set<std::pair<int, std::uint64_t>>> waiting_;
  std::uint64_t nextTicket_ = 0;
  std::vector<bool> leftOut_;
  std::vector<bool> waitShown_;
  FailedExchange lastDrop_;
  // The job's wait for cool-downs: walks in it, since when, and time used.
  std::int32_t coolingWalks_ = 0;
  double coolingSince_ = 0;
  double coolingUsed_ = 0;
};

// One walk a pooled job makes: of address line `index`, query template
// `query`, engine `engine`.
struct PooledWalk {
  std::size_t engine = 0;
  std::size_t index = 0;
  std::size_t query = 0;
};

// The runners of a pooled job: by engine, one for each entry of the pool.
using PoolRunners = std::vector<std::vector<std::unique_ptr<EngineRunner>>>;
// Makes one walk with the runner and the lanes it was given, reporting to
// services every thread may share.
using PooledWalkMaker =
    std::function<EngineWalk(const PooledWalk&, EngineRunner&, JobServices&, WalkRoutes&)>;
// Takes a walk that ended: with what it found, or nothing when it was not
// made (its engine was left out, or the job was told to stop), and with
// services every thread may share.
using PooledWalkEnd =
    std::function<void(JobServices&, const PooledWalk&, std::optional<EngineWalk>)>;

// Makes every walk of `walks`, each engine's in their order and up to as many
// at once as it has runners, each on a thread of its own with a runner of its
// own, through `pool`. `walkOne` makes one walk. `finished` gets each walk on
// the calling thread, one at a time, as walks end.
void RunPooledWalks(JobServices& services, ProxyPool& pool, const PoolRunners& runners,
                    const std::vector<PooledWalk>& walks, const PooledWalkMaker& walkOne,
                    const PooledWalkEnd& finished);

}  // namespace keldwick
