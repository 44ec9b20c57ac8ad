#include "job/job_run.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "i18n/i18n.h"
#include "job/address_list.h"
#include "job/end_message.h"
#include "settings/query_template.h"
#include "text/text.h"

namespace keldwick {
namespace {

// Counts one failed page under its reason, in the order reasons are met.
void CountFailure(EngineTally& tally, const FailedExchange& failure) {
  const std::string reason = FailureReason(failure);
  for (auto& [known, count] : tally.failures) {
    if (known == reason) {
      ++count;
      return;
    }
  }
  tally.failures.emplace_back(reason, 1);
}

// The entry of the pool that page `page` of `walk` came through; "" without
// a pool.
std::string PageEntry(const EngineWalk& walk, std::int32_t page) {
  const auto at = static_cast<std::size_t>(page);
  return at <= walk.pageEntries.size() ? walk.pageEntries[at - 1] : "";
}

// The time the job still needs: for each engine, the walks it has left times
// the pages a walk has taken so far, each page taking what the pages so far
// took and at least the engine's mean delay, `width` walks of an engine at a
// time (the entries of a pool). Engines walked side by side take as long as
// the slowest. Below 0 before any page has been walked.
double SecondsLeft(const std::vector<ChosenEngine>& engines,
                   const std::vector<EngineTally>& tallies, std::int32_t walksPerEngine,
                   bool parallel, std::size_t width) {
  double total = 0;
  bool known = false;
  for (std::size_t e = 0; e < engines.size(); ++e) {
    const ChosenEngine& engine = engines[e];
    const EngineTally& tally = tallies[e];
    if (engine.walks == 0 || tally.pages == 0) continue;
    known = true;
    if (engine.LeftOut()) continue;
    const EngineDefinition& definition = engine.Definition();
    const double perPage =
        std::max((definition.delayMin + definition.delayMax) / 2, engine.walkSeconds / tally.pages);
    const double pagesPerWalk = static_cast<double>(tally.pages) / engine.walks;
    // Through a pool, as many walks of the engine at once as it has entries.
    const double seconds = (walksPerEngine - engine.turns) * pagesPerWalk * perPage /
                           static_cast<double>(std::max<std::size_t>(width, 1));
    total = parallel ? std::max(total, seconds) : total + seconds;
  }
  return known ? total : -1;
}

}  // namespace

std::vector<std::vector<WalkKey>> ResumedWalks(const std::vector<std::string>& lines,
                                               const std::vector<UnfinishedAddress>& resumed) {
  // Each key's resumed entries in file order: a line takes the first left.
  std::unordered_map<std::string, std::deque<std::size_t>> byKey;
  for (std::size_t r = 0; r < resumed.size(); ++r) {
    byKey[AddressKey(resumed[r].address)].push_back(r);
  }
  std::vector<std::vector<WalkKey>> done(lines.size());
  for (std::size_t index = 0; index < lines.size() && !byKey.empty(); ++index) {
    const auto found = byKey.find(AddressKey(lines[index]));
    if (found == byKey.end() || found->second.empty()) continue;
    done[index] = resumed[found->second.front()].done;
    found->second.pop_front();
  }
  return done;
}

JobRun::JobRun(JobServices& services, const Settings& settings, const std::string& outputPath,
               std::vector<std::string> lines, std::vector<ChosenEngine> engines,
               WalkEnvironment& walkEnvironment, std::function<std::int64_t()> unixTime,
               const std::vector<UnfinishedAddress>& resumed)
    : services_(services),
      report_(&services),
      settings_(settings),
      outputPath_(outputPath),
      lines_(std::move(lines)),
      engines_(std::move(engines)),
      walkEnvironment_(walkEnvironment),
      unixTime_(std::move(unixTime)),
      sinks_(OpenFileSinks(settings, outputPath)),
      keeper_(settings.savePagesDir, settings.savePagesLimit, UnreadPagesFolder(outputPath)),
      sift_{settings.skipKnown, settings.perHost},
      done_(ResumedWalks(lines_, resumed)) {
  auto record = std::make_unique<RecordSink>(services);
  record_ = record.get();
  sinks_.push_back(std::move(record));
  for (ChosenEngine& engine : engines_) {
    Equip(*engine.runner);
    EngineTally tally;
    tally.name = engine.Definition().name;
    tally.caption = EngineLabel(engine.Definition());
    outcome_.engines.push_back(std::move(tally));
  }
  // Read once, before the first walk; the output file is only appended to.
  if (settings.skipKnown) {
    const std::string problem = known_.Load(outputPath, settings.perHost > 0);
    if (!problem.empty()) {
      services.ShowNotice(
          Tr("Cannot read %1: %2; the links already in it cannot be skipped this time",
             {outputPath, problem}));
    }
  }
}

void JobRun::Equip(EngineRunner& runner) {
  runner.KeepPages(&keeper_);
  const std::size_t slash = outputPath_.rfind('/');
  runner.NameOutput(slash == std::string::npos || slash + 1 == outputPath_.size()
                        ? outputPath_
                        : outputPath_.substr(slash + 1));
}

double JobRun::Clock() const { return walkEnvironment_.now ? walkEnvironment_.now() : 0.0; }

bool JobRun::Done(std::size_t index, std::size_t q, std::size_t engine) const {
  const WalkKey walk{engines_[engine].Definition().name, settings_.queries[q]};
  return std::find(done_[index].begin(), done_[index].end(), walk) != done_[index].end();
}

EngineWalk JobRun::Walk(std::size_t index, std::size_t q, std::size_t engine,
                        JobServices& services) {
  const std::string& line = lines_[index];
  ChosenEngine& chosen = engines_[engine];
  const double start = Clock();
  EngineWalk walk = chosen.runner->Walk(line, ExpandQuery(settings_.queries[q], line), services);
  chosen.walkSeconds += Clock() - start;
  return walk;
}

void JobRun::RecordWalk(std::size_t index, std::size_t q, std::size_t engine, EngineWalk walk) {
  ChosenEngine& chosen = engines_[engine];
  const std::string query = ExpandQuery(settings_.queries[q], lines_[index]);
  outcome_.failedRequests += walk.failedRequests;
  for (const std::string& problem : keeper_.TakeProblems()) {
    report_->ShowNotice(Tr("cannot keep a page: %1", {problem}));
  }
  CountWalk(engine, index, walk);
  NameFailures(chosen, walk);
  const std::int64_t time = unixTime_();
  NoteBlock(engine, index, time, walk);
  NoteUnread(engine, index, time, walk);
  NameRepeat(chosen, query, walk);
  if (walk.stopped) {
    outcome_.stopped = true;
  } else {
    report_->PausePoint();
  }
  // A walk that blocked or was stopped leaves the line unfinished.
  if (walk.blockedPage == 0 && !walk.stopped) {
    done_[index].push_back({chosen.Definition().name, settings_.queries[q]});
  }
  AppendKept(engine, index, query, time, walk);
}

void JobRun::CountWalk(std::size_t engine, std::size_t index, const EngineWalk& walk) {
  ChosenEngine& chosen = engines_[engine];
  EngineTally& tally = outcome_.engines[engine];
  // A walk stopped before its first page did not walk the address; an
  // address counts once, whatever its number of query templates.
  if (walk.pagesFetched > 0 || !walk.stopped) {
    ++chosen.walks;
    if (chosen.countedLines.insert(index).second) ++tally.addresses;
  }
  tally.pages += walk.pagesFetched;
  tally.linksSeen += walk.linksSeen;
  tally.linksPassed += static_cast<std::int32_t>(walk.links.size());
  if (walk.blockedPage != 0) ++tally.blocks;
  for (const FailedExchange& failure : walk.pageFailures) CountFailure(tally, failure);
}

void JobRun::NameFailures(ChosenEngine& engine, const EngineWalk& walk) {
  // Every run names why requests failed, the classic one too: a line of
  // its own beside the progress texts, once per engine and reason.
  const EngineDefinition& definition = engine.Definition();
  for (const FailedExchange& failure : walk.failures) {
    if (!engine.reasonsShown.insert(failure).second) continue;
    report_->ShowNotice(
        Tr("%1 request failed: %2",
           {NamedEngine(definition.caption, definition.name), FailureReason(failure)}));
  }
}

void JobRun::NoteBlock(std::size_t engine, std::size_t index, std::int64_t time,
                       const EngineWalk& walk) {
  if (walk.blockedPage == 0) return;
  ChosenEngine& chosen = engines_[engine];
  const EngineDefinition& definition = chosen.Definition();
  const std::string& line = lines_[index];
  if (chosen.LeftOut()) {
    // Through a pool, walks under way when their engine was left out.
    CountSkip(engine, index);
  } else {
    chosen.blockedAt = static_cast<std::int32_t>(outcome_.blocked.size());
    chosen.skippedLine = index;
    outcome_.blocked.push_back({definition.name, definition.caption, line, walk.blockedPage, 0});
    report_->ShowNotice(Tr(
        "%1 was blocked on page %2 of %3 (a verification page) and is "
        "not used again in this job",
        {NamedEngine(definition.caption, definition.name), IntegerToText(walk.blockedPage), line}));
  }
  record_->Note(
      {JobEvent::Kind::kBlock, time, definition.name, line, walk.blockedPage, walk.blockEvidence});
}

void JobRun::NoteUnread(std::size_t engine, std::size_t index, std::int64_t time,
                        const EngineWalk& walk) {
  if (walk.unreadPage == 0) return;
  ChosenEngine& chosen = engines_[engine];
  const EngineDefinition& definition = chosen.Definition();
  const std::string& line = lines_[index];
  ++outcome_.engines[engine].unreadPages;
  const auto [at, first] = chosen.unreadAt.try_emplace(walk.unreadReason, outcome_.unread.size());
  if (first) {
    // A markup the classic engines no longer read has a built-in that does.
    const std::string current = definition.name + "-current";
    const bool suggest =
        walk.unreadReason.empty() && FindEngine(settings_.engineDefinitions, current) != nullptr;
    outcome_.unread.push_back({definition.name, definition.caption, line, walk.unreadPage,
                               walk.unreadReason, suggest ? report_->EngineChoiceHint(current) : "",
                               0});
    report_->ShowNotice(UnreadText(outcome_.unread.back()));
  } else {
    ++outcome_.unread[at->second].more;
  }
  record_->Note({JobEvent::Kind::kUnread,
                 time,
                 definition.name,
                 line,
                 walk.unreadPage,
                 walk.unreadUrl,
                 {},
                 walk.unreadSaved});
}

void JobRun::NameRepeat(ChosenEngine& engine, const std::string& query, const EngineWalk& walk) {
  if (walk.repeatedPage == 0 || !engine.repeatsShown.insert(walk.sameAsPrevious).second) return;
  const EngineDefinition& definition = engine.Definition();
  const std::string label = NamedEngine(definition.caption, definition.name);
  const std::string page = IntegerToText(walk.repeatedPage);
  report_->ShowNotice(
      walk.sameAsPrevious
          ? Tr("%1: page %2 of %3 is the same as the page before; no further pages",
               {label, page, query})
          : Tr("%1: every result on page %2 of %3 was seen already; no further pages",
               {label, page, query}));
}

// Sifting decides each found link's fate; what passes goes to every sink,
// the front end's record last.
void JobRun::AppendKept(std::size_t engine, std::size_t index, const std::string& query,
                        std::int64_t time, EngineWalk& walk) {
  EngineTally& tally = outcome_.engines[engine];
  const std::string& name = engines_[engine].Definition().name;
  std::vector<SavedLink> saved;
  for (FoundLink& link : SiftLinks(std::move(walk.links), sift_, known_, tally)) {
    std::string entry = PageEntry(walk, link.page);
    saved.push_back({time, name, lines_[index], query, std::move(link), std::move(entry)});
  }
  tally.linksAppended += static_cast<std::int32_t>(saved.size());
  for (const std::unique_ptr<LinkSink>& sink : sinks_) sink->Append(saved);
}

void JobRun::CountSkip(std::size_t engine, std::size_t index) {
  ChosenEngine& chosen = engines_[engine];
  if (chosen.skippedLine == index) return;
  chosen.skippedLine = index;
  ++outcome_.blocked[static_cast<std::size_t>(chosen.blockedAt)].skipped;
}

void JobRun::ShowTallies(std::size_t linesDone) {
  JobProgress progress;
  progress.addressesDone = static_cast<std::int32_t>(linesDone);
  progress.addressesTotal = static_cast<std::int32_t>(lines_.size());
  progress.secondsLeft = SecondsLeft(
      engines_, outcome_.engines,
      static_cast<std::int32_t>(lines_.size() * settings_.queries.size()),
      settings_.parallelEngines || !settings_.proxies.empty(), settings_.proxies.size());
  report_->ShowTallies(outcome_.engines, progress);
}

void JobRun::ReportTo(JobServices& report) {
  report_ = &report;
  record_->SendTo(report);
}

JobOutcome JobRun::End() {
  GatherUnfinished();
  CountUnsaved();
  outcome_.unreadPagesFolder = keeper_.UnreadFolderUsed();
  if (!outcome_.stopped) {
    services_.ShowOutcome(OutcomeLine(outcome_, outputPath_));
    services_.ShowMessage(EndMessage(outcome_, settings_, outputPath_));
  }
  return std::move(outcome_);
}

// Unfinished: a line that some chosen engine has not walked for some
// template, because it blocked or the job was stopped.
void JobRun::GatherUnfinished() {
  for (std::size_t index = 0; index < lines_.size(); ++index) {
    bool finished = true;
    for (std::size_t e = 0; e < engines_.size(); ++e) {
      for (std::size_t q = 0; q < settings_.queries.size(); ++q) {
        if (!Done(index, q, e)) finished = false;
      }
    }
    if (finished) continue;
    outcome_.remaining.push_back(lines_[index]);
    outcome_.left.push_back({lines_[index], done_[index]});
  }
}

// What the sinks could still not save, so.txt's apart.
void JobRun::CountUnsaved() {
  for (const std::unique_ptr<LinkSink>& sink : sinks_) sink->Flush();
  outcome_.unsavedLinks = sinks_.front()->Unsaved();
  for (std::size_t at = 1; at < sinks_.size(); ++at) {
    if (sinks_[at]->Unsaved() == 0) continue;
    outcome_.unsavedRows += sinks_[at]->Unsaved();
    outcome_.unsavedElsewhere.emplace_back(sinks_[at]->Path(), sinks_[at]->Unsaved());
  }
}

}  // namespace keldwick
