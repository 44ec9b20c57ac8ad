#include "job/proxy_pool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

#include "engines/parallel_walks.h"
#include "http/proxy_url.h"
#include "i18n/i18n.h"
#include "settings/proxy_list.h"
#include "text/text.h"

namespace keldwick {
namespace {

// How often a waiting walk looks at the clock and the stop.
constexpr auto kWaitStep = std::chrono::milliseconds(20);

// "30 分钟" or "5 秒" (in English "30 minutes"), for the notices.
std::string Duration(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::llround(seconds));
  if (whole >= 60 && whole % 60 == 0) {
    return TrN("%1 minute", "%1 minutes", static_cast<unsigned long long>(whole / 60),
               {std::to_string(whole / 60)});
  }
  return TrN("%1 second", "%1 seconds", static_cast<unsigned long long>(whole),
             {std::to_string(whole)});
}

// The local time `seconds` from now, "17:32:05".
std::string ClockIn(double seconds) {
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(std::ceil(seconds));
  std::tm local{};
  localtime_r(&at, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

struct ProxyPool::Lane {
  enum class State : std::uint8_t { kFree, kBusy, kBenched };
  WalkLane lane;
  State state = State::kFree;
  double benchedSince = 0;
  double benchedUntil = 0;
  EntryTally tally;
  bool blockShown = false;
};

class ProxyPool::Routes final : public WalkRoutes {
 public:
  Routes(ProxyPool& pool, std::size_t engine, JobServices& services)
      : pool_(pool), engine_(engine), services_(services) {}
  WalkLane* Take(NoLane& why, FailedExchange& failure) override {
    return pool_.Take(engine_, 1, why, failure, services_);
  }
  void Sent(WalkLane& lane) override { pool_.Sent(engine_, lane); }
  void Answered(WalkLane& lane, bool page) override { pool_.Answered(engine_, lane, page); }
  WalkLane* Blocked(WalkLane& lane, NoLane& why) override {
    return pool_.Blocked(engine_, lane, why, services_);
  }
  WalkLane* Failed(WalkLane& lane, const FailedExchange& failure, NoLane& why) override {
    return pool_.Failed(engine_, lane, failure, why, services_);
  }
  void Release(WalkLane& lane) override { pool_.Release(engine_, lane); }

 private:
  ProxyPool& pool_;
  std::size_t engine_;
  JobServices& services_;
};

ProxyPool::ProxyPool(const Settings& settings, std::vector<std::string> captions,
                     WalkEnvironment& environment)
    : settings_(settings), captions_(std::move(captions)), environment_(environment) {
  for (const std::string& url : settings.proxies) entries_.push_back({url, 0, {}});
  lanes_.resize(captions_.size());
  for (std::vector<Lane>& lanes : lanes_) {
    lanes = std::vector<Lane>(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const bool direct = entries_[i].url == kDirectEntry;
      lanes[i].lane.name = ProxyEntryName(i);
      lanes[i].lane.proxy = direct ? std::string() : entries_[i].url;
      lanes[i].tally.entry = ProxyEntryName(i);
      lanes[i].tally.proxy =
          direct ? std::string(kDirectEntry) : ProxyWithoutPassword(entries_[i].url);
    }
  }
  waiting_.resize(captions_.size());
  leftOut_.assign(captions_.size(), false);
  waitShown_.assign(captions_.size(), false);
}

ProxyPool::~ProxyPool() = default;

std::unique_ptr<WalkRoutes> ProxyPool::RoutesFor(std::size_t engine, JobServices& services) {
  return std::make_unique<Routes>(*this, engine, services);
}

bool ProxyPool::LeftOut(std::size_t engine) const {
  std::lock_guard lock(mutex_);
  return leftOut_[engine];
}

std::vector<EntryTally> ProxyPool::Tallies(std::size_t engine) const {
  std::lock_guard lock(mutex_);
  const double now = environment_.now();
  std::vector<EntryTally> tallies;
  for (const Lane& lane : lanes_[engine]) {
    tallies.push_back(lane.tally);
    if (lane.state == Lane::State::kBenched) {
      tallies.back().benchedSeconds += std::min(now, lane.benchedUntil) - lane.benchedSince;
    }
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) tallies[i].dropped = entries_[i].dropped;
  return tallies;
}

std::size_t ProxyPool::IndexOf(std::size_t engine, const WalkLane& lane) const {
  const std::vector<Lane>& lanes = lanes_[engine];
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (&lanes[i].lane == &lane) return i;
  }
  return lanes.size();  // never: every lane handed out is one of these
}

void ProxyPool::ComeBack(std::size_t engine, double now) {
  for (Lane& lane : lanes_[engine]) {
    if (lane.state == Lane::State::kBenched && lane.benchedUntil <= now) {
      lane.state = Lane::State::kFree;
      lane.tally.benchedSeconds += lane.benchedUntil - lane.benchedSince;
    }
  }
}

void ProxyPool::EndWait(double now) {
  if (--coolingWalks_ == 0) coolingUsed_ += now - coolingSince_;
}

WalkLane* ProxyPool::Take(std::size_t engine, int priority, NoLane& why, FailedExchange& failure,
                          JobServices& services) {
  std::unique_lock lock(mutex_);
  const std::pair<int, std::uint64_t> ticket(priority, nextTicket_++);
  waiting_[engine].insert(ticket);
  bool cooling = false;
  const auto leave = [&](double now) {
    waiting_[engine].erase(ticket);
    if (cooling) EndWait(now);
    changed_.notify_all();
  };
  for (;;) {
    const double now = environment_.now();
    // The stop is asked without the lock: it goes to the front end.
    lock.unlock();
    const bool stop = services.StopRequested();
    lock.lock();
    if (stop) {
      leave(now);
      why = NoLane::kStopped;
      return nullptr;
    }
    ComeBack(engine, now);
    if (leftOut_[engine]) {
      leave(now);
      why = NoLane::kBlocked;
      return nullptr;
    }
    Lane* free = nullptr;
    bool busy = false;
    double firstBack = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].dropped.empty()) continue;
      Lane& lane = lanes_[engine][i];
      if (lane.state == Lane::State::kFree && free == nullptr) free = &lane;
      if (lane.state == Lane::State::kBusy) busy = true;
      if (lane.state == Lane::State::kBenched) firstBack = std::min(firstBack, lane.benchedUntil);
    }
    if (free == nullptr && !busy && std::isinf(firstBack)) {
      leave(now);
      why = NoLane::kDropped;
      failure = lastDrop_;
      return nullptr;
    }
    if (free != nullptr && *waiting_[engine].begin() == ticket) {
      free->state = Lane::State::kBusy;
      waitShown_[engine] = false;
      leave(now);
      return &free->lane;
    }
    if (free == nullptr && !busy) {
      // Every entry left is set aside for this engine: that wait is the
      // job's, and blockWait bounds it.
      const double used = coolingUsed_ + (coolingWalks_ > 0 ? now - coolingSince_ : 0);
      if (firstBack - now > settings_.blockWait - used) {
        leftOut_[engine] = true;
        leave(now);
        why = NoLane::kBlocked;
        return nullptr;
      }
      if (!cooling) {
        cooling = true;
        if (coolingWalks_++ == 0) coolingSince_ = now;
      }
      if (!waitShown_[engine]) {
        waitShown_[engine] = true;
        services.ShowNotice(Tr("every proxy of %1 is cooling down; it goes on at %2",
                               {captions_[engine], ClockIn(firstBack - now)}));
      }
    } else if (cooling) {
      cooling = false;
      EndWait(now);
    }
    changed_.wait_for(lock, kWaitStep);
  }
}

void ProxyPool::Sent(std::size_t engine, WalkLane& lane) {
  std::lock_guard lock(mutex_);
  ++lanes_[engine][IndexOf(engine, lane)].tally.requests;
}

void ProxyPool::Answered(std::size_t engine, WalkLane& lane, bool page) {
  std::lock_guard lock(mutex_);
  const std::size_t i = IndexOf(engine, lane);
  entries_[i].failuresInRow = 0;
  if (page) ++lanes_[engine][i].tally.pages;
}

void ProxyPool::Release(std::size_t engine, WalkLane& lane) {
  std::lock_guard lock(mutex_);
  Lane& held = lanes_[engine][IndexOf(engine, lane)];
  if (held.state == Lane::State::kBusy) held.state = Lane::State::kFree;
  changed_.notify_all();
}

WalkLane* ProxyPool::Blocked(std::size_t engine, WalkLane& lane, NoLane& why,
                             JobServices& services) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexOf(engine, lane);
    Lane& held = lanes_[engine][i];
    const double now = environment_.now();
    ++held.tally.blocks;
    held.state = Lane::State::kBenched;
    held.benchedSince = now;
    held.benchedUntil = now + settings_.blockCooldown;
    if (!held.blockShown) {
      held.blockShown = true;
      services.ShowNotice(
          Tr("%1 blocked through %2; not used for %3",
             {captions_[engine], held.tally.entry, Duration(settings_.blockCooldown)}));
    }
    changed_.notify_all();
  }
  FailedExchange failure;
  return Take(engine, 0, why, failure, services);
}

WalkLane* ProxyPool::Failed(std::size_t engine, WalkLane& lane, const FailedExchange& failure,
                            NoLane& why, JobServices& services) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexOf(engine, lane);
    Lane& held = lanes_[engine][i];
    ++held.tally.failures;
    Entry& entry = entries_[i];
    if (entry.dropped.empty() && ++entry.failuresInRow < kEntryFailuresInRow) return &lane;
    if (entry.dropped.empty()) {
      entry.dropped = FailureReason(failure);
      lastDrop_ = failure;
      services.ShowNotice(Tr(
          "%1 (%2): %3 requests in a row failed (%4); not used again in this job",
          {held.tally.entry, held.tally.proxy, IntegerToText(kEntryFailuresInRow), entry.dropped}));
    }
    held.state = Lane::State::kFree;
    changed_.notify_all();
  }
  FailedExchange last;
  WalkLane* next = Take(engine, 0, why, last, services);
  return next;
}

void RunPooledWalks(JobServices& services, ProxyPool& pool, const PoolRunners& runners,
                    const std::vector<PooledWalk>& walks, const PooledWalkMaker& walkOne,
                    const PooledWalkEnd& finished) {
  SerialServices serial(services);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::deque<PooledWalk>> queues(runners.size());
  for (const PooledWalk& walk : walks) queues[walk.engine].push_back(walk);
  std::deque<std::pair<PooledWalk, std::optional<EngineWalk>>> done;
  std::size_t running = 0;
  const auto work = [&](std::size_t engine, EngineRunner& runner) {
    for (;;) {
      PooledWalk next;
      {
        std::lock_guard lock(mutex);
        if (queues[engine].empty()) break;
        next = queues[engine].front();
        queues[engine].pop_front();
      }
      std::optional<EngineWalk> walk;
      if (!serial.StopRequested() && !pool.LeftOut(engine)) {
        const std::unique_ptr<WalkRoutes> routes = pool.RoutesFor(engine, serial);
        walk = walkOne(next, runner, serial, *routes);
      }
      std::lock_guard lock(mutex);
      done.emplace_back(next, std::move(walk));
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    --running;
    changed.notify_all();
  };
  std::vector<std::jthread> threads;
  std::vector<std::size_t> inline_;
  for (std::size_t engine = 0; engine < runners.size(); ++engine) {
    const std::size_t width = std::min(runners[engine].size(), queues[engine].size());
    std::size_t started = 0;
    for (; started < width; ++started) {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      try {
        threads.emplace_back(work, engine, std::ref(*runners[engine][started]));
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --running;
        break;  // no thread to be had: the rest of this engine's walks run here
      }
    }
    if (started == 0 && width > 0) inline_.push_back(engine);
  }
  for (const std::size_t engine : inline_) {
    {
      std::lock_guard lock(mutex);
      ++running;
    }
    work(engine, *runners[engine][0]);
  }
  for (;;) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !done.empty() || running == 0; });
    if (done.empty()) break;
    auto [walk, found] = std::move(done.front());
    done.pop_front();
    lock.unlock();
    finished(serial, walk, std::move(found));
  }
  for (std::jthread& thread : threads) thread.join();
}

}  // namespace keldwick
