// One job from its first walk to its end: the address lines and the walks
// done of each, the chosen engines, the sinks, and what came of it all. The
// walk schedules (walk_schedules.h) make the walks; the run records each one
// the same way, whichever schedule made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine_walk.h"
#include "engines/page_keeper.h"
#include "job/engine_choice.h"
#include "job/job_outcome.h"
#include "job/job_services.h"
#include "job/known_links.h"
#include "job/link_sinks.h"
#include "job/record_sink.h"
#include "job/unfinished.h"
#include "settings/settings.h"

namespace keldwick {

// An engine's name and a query template: one walk of an address.
using WalkKey = std::pair<std::string, std::string>;

// What earlier jobs finished of each of `lines`: a resumed address goes to
// the first line of the same text that no other one took.
std::vector<std::vector<WalkKey>> ResumedWalks(const std::vector<std::string>& lines,
                                               const std::vector<UnfinishedAddress>& resumed);

class JobRun {
 public:
  // Opens the sinks and reads the links already saved (when the settings
  // skip them). `lines` is the tidied address list, `engines` not empty;
  // their runners walk in `walkEnvironment`; `unixTime` dates what is saved.
  JobRun(JobServices& services, const Settings& settings, const std::string& outputPath,
         std::vector<std::string> lines, std::vector<ChosenEngine> engines,
         WalkEnvironment& walkEnvironment, std::function<std::int64_t()> unixTime,
         const std::vector<UnfinishedAddress>& resumed);
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  const Settings& JobSettings() const { return settings_; }
  JobServices& Services() { return services_; }
  WalkEnvironment& Environment() { return walkEnvironment_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::vector<std::string>& Templates() const { return settings_.queries; }
  std::vector<ChosenEngine>& Engines() { return engines_; }
  EngineTally& Tally(std::size_t engine) { return outcome_.engines[engine]; }
  bool Stopped() const { return outcome_.stopped; }
  // The walk clock, in seconds; 0 without one.
  double Clock() const;

  // Readies a runner of this job's: it keeps pages with the job's keeper and
  // names the job's output file in its progress text. Every runner, the
  // pool's too, goes through it.
  void Equip(EngineRunner& runner);

  // Whether an earlier job or this one finished the walk of line `index`
  // with query template `q` and engine `engine`.
  bool Done(std::size_t index, std::size_t q, std::size_t engine) const;
  // Makes that walk with the engine's own runner, timed, reporting to
  // `services`.
  EngineWalk Walk(std::size_t index, std::size_t q, std::size_t engine, JobServices& services);
  // Counts, names and keeps what that walk found: the tallies, the notices,
  // the blocks and unread pages, then the links that pass the sifting,
  // appended to every sink. The walk's links move on into the sinks.
  void RecordWalk(std::size_t index, std::size_t q, std::size_t engine, EngineWalk walk);
  // Counts line `index` as skipped by `engine`, which was left out: once a
  // line, whatever its number of query templates.
  void CountSkip(std::size_t engine, std::size_t index);
  // Shows every engine's tally and where the job stands, `linesDone` lines
  // through.
  void ShowTallies(std::size_t linesDone);
  // Where the notices, records and tallies go from now on: the services,
  // or while walks run through a pool, their serialised form.
  void ReportTo(JobServices& report);

  // Gathers the unfinished addresses, saves what the sinks still hold and,
  // unless the job was stopped, shows the end message; returns the outcome.
  JobOutcome End();

 private:
  void CountWalk(std::size_t engine, std::size_t index, const EngineWalk& walk);
  void NameFailures(ChosenEngine& engine, const EngineWalk& walk);
  void NoteBlock(std::size_t engine, std::size_t index, std::int64_t time, const EngineWalk& walk);
  void NoteUnread(std::size_t engine, std::size_t index, std::int64_t time, const EngineWalk& walk);
  void NameRepeat(ChosenEngine& engine, const std::string& query, const EngineWalk& walk);
  void AppendKept(std::size_t engine, std::size_t index, const std::string& query,
                  std::int64_t time, EngineWalk& walk);
  void GatherUnfinished();
  void CountUnsaved();

  JobServices& services_;
  JobServices* report_;
  const Settings& settings_;
  const std::string& outputPath_;
  const std::vector<std::string> lines_;
  std::vector<ChosenEngine> engines_;
  WalkEnvironment& walkEnvironment_;
  std::function<std::int64_t()> unixTime_;
  JobOutcome outcome_;
  // so.txt first, the front end's record last.
  std::vector<std::unique_ptr<LinkSink>> sinks_;
  RecordSink* record_ = nullptr;
  PageKeeper keeper_;
  KnownLinks known_;
  const SiftRules sift_;
  // The walks done of each line: those an earlier job finished, then this
  // job's.
  std::vector<std::vector<WalkKey>> done_;
};

}  // namespace keldwick
