#include "job/collection_job.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "engines/parallel_walks.h"
#include "engines/result_list.h"
#include "i18n/i18n.h"
#include "job/address_list.h"
#include "job/known_links.h"
#include "job/link_sinks.h"
#include "job/output_file.h"
#include "job/proxy_pool.h"
#include "settings/query_template.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

// "百度（baidu）", as engines are named to a person.
std::string NamedEngine(std::string_view caption, std::string_view name) {
  return Tr("%1 (%2)", {caption, name});
}

// "百度（baidu）在 a.test 的第 1 页读不出结果（页面格式与定义不符），可在“设置”中改选
// baidu-current" (in the front end's words): what the end message and the progress line say of a
// page that could not be read.
std::string UnreadText(const UnreadPage& unread) {
  std::string text =
      Tr("%1 could not read the results on page %2 of %3 (%4)",
         {NamedEngine(unread.caption, unread.name), IntegerToText(unread.page), unread.address,
          unread.reason.empty() ? Tr("the page does not match the definition")
                                : std::string_view(unread.reason)});
  if (!unread.suggestion.empty()) text += Tr("; %1", {unread.suggestion});
  return text;
}

std::string EndMessage(const JobOutcome& outcome, const Settings& settings,
                       const std::string& outputPath) {
  std::string message;
  if (outcome.unsavedLinks == 0) {
    message = Tr("Search finished and saved");
  } else {
    message = TrN("Search finished, but %1 result could not be saved to %2",
                  "Search finished, but %1 results could not be saved to %2", outcome.unsavedLinks,
                  {IntegerToText(outcome.unsavedLinks), outputPath});
  }
  if (outcome.failedRequests > 0) {
    message += "\r\n" + TrN("%1 page request failed (network error or time-out); the results "
                            "may be incomplete",
                            "%1 page requests failed (network error or time-out); the results "
                            "may be incomplete",
                            outcome.failedRequests, {IntegerToText(outcome.failedRequests)});
  }
  for (const auto& [path, unsaved] : outcome.unsavedElsewhere) {
    message +=
        "\r\n" + TrN("and %1 row could not be saved to %2", "and %1 rows could not be saved to %2",
                     unsaved, {IntegerToText(unsaved), path});
  }
  for (const BlockedEngine& engine : outcome.blocked) {
    message += "\r\n" + TrN("%1 was blocked on page %2 of %3 (a verification page); %4 address "
                            "was skipped after it",
                            "%1 was blocked on page %2 of %3 (a verification page); %4 "
                            "addresses were skipped after it",
                            engine.skipped,
                            {NamedEngine(engine.caption, engine.name), IntegerToText(engine.page),
                             engine.address, IntegerToText(engine.skipped)});
  }
  for (const UnreadPage& unread : outcome.unread) {
    message += "\r\n" + UnreadText(unread);
    if (unread.more > 0) {
      message += TrN("; %1 more time the same", "; %1 more times the same", unread.more,
                     {IntegerToText(unread.more)});
    }
  }
  if (!outcome.unreadPagesFolder.empty()) {
    message += "\r\n" +
               Tr("The pages that could not be read were kept in %1", {outcome.unreadPagesFolder});
  }
  // Only a job that was asked to skip links says how many it skipped.
  std::int32_t known = 0;
  std::int32_t overLimit = 0;
  for (const EngineTally& tally : outcome.engines) {
    known += tally.skippedKnown;
    overLimit += tally.skippedPerHost;
  }
  if (settings.skipKnown) {
    message += "\r\n" + TrN("%1 link saved before was skipped",
                            "%1 links saved before were skipped", known, {IntegerToText(known)});
  }
  if (settings.perHost > 0) {
    message += "\r\n" + TrN("%1 link over the limit of %2 per site was skipped",
                            "%1 links over the limit of %2 per site were skipped", overLimit,
                            {IntegerToText(overLimit), IntegerToText(settings.perHost)});
  }
  return message;
}

}  // namespace

std::string OutcomeLine(const JobOutcome& outcome, const std::string& outputPath) {
  std::int64_t appended = 0;
  std::int64_t unread = outcome.failedRequests;
  for (const EngineTally& tally : outcome.engines) {
    appended += tally.linksAppended;
    unread += tally.unreadPages;
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(outputPath, error);
  const std::int64_t saved = std::max<std::int64_t>(appended - outcome.unsavedLinks, 0);
  std::string line = TrN("Saved %1 link to %2", "Saved %1 links to %2", saved,
                         {std::to_string(saved), error ? outputPath : full.string()});
  if (unread > 0) {
    line += TrN(", %1 page not read", ", %1 pages not read", unread, {std::to_string(unread)});
  }
  for (const BlockedEngine& engine : outcome.blocked) {
    line += Tr(", %1 blocked", {NamedEngine(engine.caption, engine.name)});
  }
  return line;
}

std::string WithOutcomeLine(std::string_view message, std::string_view line) {
  if (line.empty()) return std::string(message);
  const std::size_t end = std::min(message.find("\r\n"), message.size());
  return ConcatText({message.substr(0, end), "\r\n", line, message.substr(end)});
}

namespace {

struct ChosenEngine {
  std::unique_ptr<EngineRunner> runner;
  std::int32_t blockedAt = -1;  // index into the outcome's blocked list
  std::set<FailedExchange> reasonsShown;
  std::int32_t turns = 0;                                  // walks made or left out for a block
  std::int32_t walks = 0;                                  // walks made
  double walkSeconds = 0;                                  // time spent in its walks
  std::set<std::size_t> countedLines;                      // the lines counted as walked
  std::size_t skippedLine = static_cast<std::size_t>(-1);  // the last line counted as skipped
  std::map<std::string, std::size_t> unreadAt;  // by reason: index into the outcome's unread
  std::set<bool> repeatsShown;                  // by sameAsPrevious
};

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

// What a walk found, one value per link, in the order found.
std::vector<FoundLink> FoundLinks(const EngineWalk& walk) {
  std::vector<FoundLink> found;
  const std::vector<std::string>& links = walk.links.Items();
  found.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    found.push_back({links[i], walk.pages[i], walk.titles[i]});
  }
  return found;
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
    if (engine.blockedAt >= 0) continue;
    const EngineDefinition& definition = engine.runner->Definition();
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

// An engine's name and a query template: one walk of an address.
using WalkKey = std::pair<std::string, std::string>;

// What earlier jobs finished of each line: a resumed address goes to the
// first line of the same text that no other one took.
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

}  // namespace

// Every page moves a few hundred KB through fresh buffers, most of them on a
// fresh request thread, and a long walk grows a result list of several MiB.
// By default glibc hands such memory back to the system once freed (blocks
// from 128 KiB up get a mapping of their own) and faults it in again for the
// next page, which costs more than all the rest of the page's work. Keep up
// to 64 MiB of freed memory instead; only blocks of 32 MiB and more, far
// beyond any page, come and go alone.
void KeepPageBuffers() {
#if defined(__GLIBC__)
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  static_cast<void>(kept);
#endif
}

bool IsClassicRun(const Settings& settings) {
  const std::vector<std::string> names = EngineNames(settings.engines);
  if (names != std::vector<std::string>{"baidu", "sogou", "yahoo"}) return false;
  for (const std::string& name : names) {
    const EngineDefinition* engine = FindEngine(settings.engineDefinitions, name);
    if (engine == nullptr || engine->origin != "built-in") return false;
  }
  return settings.proxy.empty() && settings.proxies.empty() && settings.caFile.empty() &&
         settings.csvFile.empty();
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath) {
  JobEnvironment environment;
  return CollectionJob(services, settings, outputPath, environment);
}

std::string ProxyRefusal(const Settings& settings) { return ProxyProblem(settings); }

std::string NoEngineProblem(const Settings& settings) {
  const std::vector<std::string> names = EngineNames(settings.engines);
  if (names.empty()) return std::string(Tr("the setting engines names no engine"));
  std::string why;
  for (const std::string& name : names) {
    const EngineDefinition* engine = FindEngine(settings.engineDefinitions, name);
    if (engine != nullptr && engine->problems.empty()) return "";
    why += why.empty() ? "" : "; ";
    why += engine == nullptr ? Tr("unknown engine '%1'", {name})
                             : Tr("engine '%1' cannot run: %2", {name, engine->problems.front()});
  }
  return why;
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment) {
  return CollectionJob(services, settings, outputPath, environment, {});
}

std::string UnreadPagesFolder(const std::string& outputPath) {
  struct stat st {};
  const bool file = ::stat(outputPath.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
  if (!file || outputPath.starts_with("/dev/") || outputPath.starts_with("/proc/")) return "";
  const std::size_t slash = outputPath.rfind('/');
  return (slash == std::string::npos ? std::string(".") : outputPath.substr(0, slash)) +
         "/keldwick-unread-pages";
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment,
                         const std::vector<UnfinishedAddress>& resumed) {
  AddressList addresses = TidyAddressList(SplitUtf8(services.ReadInputText(), "\r\n"));
  if (addresses.addresses.empty()) {
    JobOutcome outcome;
    outcome.noAddresses = true;
    services.ShowMessage(std::string(Tr("Enter the addresses first")));
    return outcome;
  }
  // A job that cannot run as it was set up makes no request: every address
  // stays for a later job.
  const auto refused = [&](const std::string& message) {
    JobOutcome outcome;
    outcome.remaining = std::move(addresses.addresses);
    const std::vector<std::vector<WalkKey>> done = ResumedWalks(outcome.remaining, resumed);
    for (std::size_t index = 0; index < done.size(); ++index) {
      outcome.left.push_back({outcome.remaining[index], done[index]});
    }
    services.ShowNotice(message);
    services.ShowMessage(message);
    return outcome;
  };
  if (std::string refusal = ProxyRefusal(settings); !refusal.empty()) {
    // Going direct would show the engines the address the proxy was to hide.
    JobOutcome outcome =
        refused(Tr("The proxy setting cannot be used; no request was made: %1", {refusal}));
    outcome.proxyRefused = std::move(refusal);
    return outcome;
  }
  // Going on with the default would send the addresses where the user meant
  // them not to go (a search host they replaced).
  if (std::string refusal = SettingsRefusal(settings); !refusal.empty()) {
    JobOutcome outcome = refused(Tr("A setting is wrong; no request was made: %1", {refusal}));
    outcome.refused = std::move(refusal);
    return outcome;
  }
  const auto now = [&] {
    return environment.unixTime ? environment.unixTime()
                                : static_cast<std::int64_t>(std::time(nullptr));
  };

  // Walks on several threads share the clock and the random numbers.
  const bool pooled = !settings.proxies.empty();
  WalkEnvironment sharedWalk;
  if (settings.parallelEngines || pooled) sharedWalk = SharedWalkEnvironment(environment.walk);
  WalkEnvironment& walkEnvironment =
      settings.parallelEngines || pooled ? sharedWalk : environment.walk;
  const auto clock = [&] { return walkEnvironment.now ? walkEnvironment.now() : 0.0; };
  JobOutcome outcome;
  std::vector<ChosenEngine> engines;
  for (const std::string& name : EngineNames(settings.engines)) {
    const EngineDefinition* definition = FindEngine(settings.engineDefinitions, name);
    if (definition == nullptr) {
      // "engines = baidu  # note" names an engine "baidu  # note".
      services.ShowNotice(
          name.find('#') == std::string::npos
              ? Tr("Unknown search engine %1, skipped", {name})
              : Tr("Unknown search engine %1, skipped (did you mean a comment? Only a line whose "
                   "first non-blank character is # or ; is a comment)",
                   {name}));
    } else if (!definition->problems.empty()) {
      services.ShowNotice(Tr("The definition of search engine %1 is wrong, skipped: %2",
                             {name, definition->problems.front()}));
    } else {
      engines.push_back({std::make_unique<EngineRunner>(*definition, settings, walkEnvironment),
                         -1,
                         {},
                         0,
                         0,
                         0,
                         {},
                         static_cast<std::size_t>(-1),
                         {},
                         {}});
      EngineTally tally;
      tally.name = definition->name;
      tally.caption = EngineLabel(*definition);
      outcome.engines.push_back(std::move(tally));
    }
  }

  if (engines.empty()) {
    // The notices above named each engine and why it does not run.
    JobOutcome none = refused(Tr("No search engine can run; no request was made (engines: %1)",
                                 {EscapeControlBytes(settings.engines, "\\x")}));
    none.refused = NoEngineProblem(settings);
    return none;
  }

  // so.txt first: the end message counts its unsaved links apart.
  std::vector<std::unique_ptr<LinkSink>> sinks;
  sinks.push_back(OutputSink(outputPath));
  if (!settings.csvFile.empty()) sinks.push_back(CsvSink(settings.csvFile));
  if (!settings.jsonlFile.empty()) sinks.push_back(JsonLinesSink(settings.jsonlFile));
  PageKeeper keeper(settings.savePagesDir, settings.savePagesLimit, UnreadPagesFolder(outputPath));
  for (ChosenEngine& engine : engines) engine.runner->KeepPages(&keeper);
  for (const std::string& change : addresses.changes) services.ShowNotice(change);
  const std::vector<std::string>& lines = addresses.addresses;
  // Read once, before the first walk; the output file is only appended to.
  KnownLinks known;
  const SiftRules sift{settings.skipKnown, settings.perHost};
  if (settings.skipKnown) {
    const std::string problem = known.Load(outputPath, settings.perHost > 0);
    if (!problem.empty()) {
      services.ShowNotice(
          Tr("Cannot read %1: %2; the links already in it cannot be skipped this time",
             {outputPath, problem}));
    }
  }
  // The walks done of each line, as (engine, template) pairs: those an
  // earlier job finished, then this job's.
  std::vector<std::vector<WalkKey>> done = ResumedWalks(lines, resumed);
  const auto isDone = [&](std::size_t index, const WalkKey& walk) {
    return std::find(done[index].begin(), done[index].end(), walk) != done[index].end();
  };
  const std::vector<std::string>& templates = settings.queries;
  // Where the job's notices, records and tallies go: the front end's
  // services, or while walks run through a pool, their serialised form.
  JobServices* sink = &services;
  const auto showTallies = [&](std::size_t linesDone) {
    JobProgress progress;
    progress.addressesDone = static_cast<std::int32_t>(linesDone);
    progress.addressesTotal = static_cast<std::int32_t>(lines.size());
    progress.secondsLeft = SecondsLeft(
        engines, outcome.engines, static_cast<std::int32_t>(lines.size() * settings.queries.size()),
        settings.parallelEngines || pooled, settings.proxies.size());
    sink->ShowTallies(outcome.engines, progress);
  };
  // Counts, names and appends what one walk of line `index`, query template
  // `q` and engine `e` found.
  const auto recordWalk = [&](std::size_t index, std::size_t q, std::size_t e, EngineWalk& walk) {
    ChosenEngine& engine = engines[e];
    const EngineDefinition& definition = engine.runner->Definition();
    const std::string& line = lines[index];
    const std::string query = ExpandQuery(settings.queries[q], line);
    outcome.failedRequests += walk.failedRequests;
    for (const std::string& problem : keeper.TakeProblems()) {
      sink->ShowNotice(Tr("cannot keep a page: %1", {problem}));
    }
    EngineTally& tally = outcome.engines[e];
    // A walk stopped before its first page did not walk the address; an
    // address counts once, whatever its number of query templates.
    if (walk.pagesFetched > 0 || !walk.stopped) {
      ++engine.walks;
      if (engine.countedLines.insert(index).second) ++tally.addresses;
    }
    tally.pages += walk.pagesFetched;
    tally.linksSeen += walk.linksSeen;
    tally.linksPassed += walk.links.Count();
    if (walk.blockedPage != 0) ++tally.blocks;
    for (const FailedExchange& failure : walk.pageFailures) CountFailure(tally, failure);
    // Every run names why requests failed, the classic one too: a line of
    // its own beside the progress texts, once per engine and reason.
    for (const FailedExchange& failure : walk.failures) {
      if (!engine.reasonsShown.insert(failure).second) continue;
      sink->ShowNotice(
          Tr("%1 request failed: %2",
             {NamedEngine(definition.caption, definition.name), FailureReason(failure)}));
    }
    std::vector<JobEvent> events;
    const std::int64_t time = now();
    if (walk.blockedPage != 0 && engine.blockedAt >= 0) {
      // Through a pool, walks under way when their engine was left out.
      if (engine.skippedLine != index) {
        engine.skippedLine = index;
        ++outcome.blocked[static_cast<std::size_t>(engine.blockedAt)].skipped;
      }
    } else if (walk.blockedPage != 0) {
      engine.blockedAt = static_cast<std::int32_t>(outcome.blocked.size());
      engine.skippedLine = index;
      outcome.blocked.push_back({definition.name, definition.caption, line, walk.blockedPage, 0});
      sink->ShowNotice(
          Tr("%1 was blocked on page %2 of %3 (a verification page) and is "
             "not used again in this job",
             {NamedEngine(definition.caption, definition.name), IntegerToText(walk.blockedPage),
              line}));
    }
    if (walk.unreadPage != 0) {
      ++tally.unreadPages;
      const auto [at, first] =
          engine.unreadAt.try_emplace(walk.unreadReason, outcome.unread.size());
      if (first) {
        // A markup the classic engines no longer read has a built-in that does.
        const std::string current = definition.name + "-current";
        const bool suggest =
            walk.unreadReason.empty() && FindEngine(settings.engineDefinitions, current) != nullptr;
        outcome.unread.push_back({definition.name, definition.caption, line, walk.unreadPage,
                                  walk.unreadReason, suggest ? sink->EngineChoiceHint(current) : "",
                                  0});
        sink->ShowNotice(UnreadText(outcome.unread.back()));
      } else {
        ++outcome.unread[at->second].more;
      }
    }
    if (walk.repeatedPage != 0 && engine.repeatsShown.insert(walk.sameAsPrevious).second) {
      const std::string label = NamedEngine(definition.caption, definition.name);
      const std::string page = IntegerToText(walk.repeatedPage);
      sink->ShowNotice(
          walk.sameAsPrevious
              ? Tr("%1: page %2 of %3 is the same as the page before; no further pages",
                   {label, page, query})
              : Tr("%1: every result on page %2 of %3 was seen already; no further pages",
                   {label, page, query}));
    }
    if (walk.stopped) {
      outcome.stopped = true;
    } else {
      sink->PausePoint();
    }
    // A walk that blocked or was stopped leaves the line unfinished.
    if (walk.blockedPage == 0 && !walk.stopped)
      done[index].push_back({definition.name, templates[q]});
    std::vector<SavedLink> saved;
    for (FoundLink& link : SiftLinks(FoundLinks(walk), sift, known, tally)) {
      saved.push_back({time, definition.name, line, query, std::move(link)});
    }
    tally.linksAppended += static_cast<std::int32_t>(saved.size());
    for (const std::unique_ptr<LinkSink>& out : sinks) out->Append(saved);
    for (const SavedLink& link : saved) {
      const auto page = static_cast<std::size_t>(link.found.page);
      events.push_back({JobEvent::Kind::kLink, time, definition.name, line, link.found.page,
                        link.found.url, link.found.title, "",
                        page <= walk.pageEntries.size() ? walk.pageEntries[page - 1] : ""});
    }
    if (walk.blockedPage != 0) {
      events.push_back({JobEvent::Kind::kBlock, time, definition.name, line, walk.blockedPage,
                        walk.blockEvidence});
    }
    if (walk.unreadPage != 0) {
      events.push_back({JobEvent::Kind::kUnread,
                        time,
                        definition.name,
                        line,
                        walk.unreadPage,
                        walk.unreadUrl,
                        {},
                        walk.unreadSaved});
    }
    if (!events.empty()) sink->Record(events);
  };
  // Where the job stands from the start: the number of addresses is known
  // before the first walk ends.
  showTallies(0);
  if (pooled) {
    // Each engine walks as many addresses at once as the pool has entries,
    // every walk with a runner of its own; each walk is counted and appended
    // as it ends.
    std::vector<std::string> captions;
    for (const ChosenEngine& engine : engines) {
      captions.push_back(engine.runner->Definition().caption);
    }
    ProxyPool pool(settings, captions, walkEnvironment);
    std::vector<std::vector<std::unique_ptr<EngineRunner>>> runners(engines.size());
    std::vector<PooledWalk> walks;
    std::vector<std::size_t> walksLeft(lines.size(), 0);
    for (std::size_t index = 0; index < lines.size(); ++index) {
      for (std::size_t q = 0; q < templates.size(); ++q) {
        for (std::size_t e = 0; e < engines.size(); ++e) {
          if (isDone(index, {engines[e].runner->Definition().name, templates[q]})) {
            ++engines[e].turns;
          } else {
            walks.push_back({e, index, q});
            ++walksLeft[index];
          }
        }
      }
    }
    for (std::size_t e = 0; e < engines.size(); ++e) {
      for (std::size_t slot = 0; slot < pool.Size(); ++slot) {
        runners[e].push_back(std::make_unique<EngineRunner>(engines[e].runner->Definition(),
                                                            settings, walkEnvironment));
      }
    }
    std::size_t linesDone =
        static_cast<std::size_t>(std::count(walksLeft.begin(), walksLeft.end(), 0));
    std::mutex secondsMutex;
    std::vector<double> walkSeconds(engines.size(), 0);
    std::vector<PooledWalk> notMade;
    const auto tallyEntries = [&](std::size_t e) {
      EngineTally& tally = outcome.engines[e];
      tally.entries = pool.Tallies(e);
      tally.blocks = 0;
      for (const EntryTally& entry : tally.entries) tally.blocks += entry.blocks;
    };
    RunPooledWalks(
        services, pool, runners, walks,
        [&](const PooledWalk& walk, EngineRunner& runner, JobServices& shared, WalkRoutes& routes) {
          const std::string& line = lines[walk.index];
          const double start = clock();
          EngineWalk found =
              runner.Walk(line, ExpandQuery(templates[walk.query], line), shared, routes);
          std::lock_guard lock(secondsMutex);
          walkSeconds[walk.engine] += clock() - start;
          return found;
        },
        [&](JobServices& serial, const PooledWalk& walk, std::optional<EngineWalk> found) {
          sink = &serial;
          ++engines[walk.engine].turns;
          {
            std::lock_guard lock(secondsMutex);
            engines[walk.engine].walkSeconds = walkSeconds[walk.engine];
          }
          if (found) {
            recordWalk(walk.index, walk.query, walk.engine, *found);
          } else {
            notMade.push_back(walk);
          }
          if (--walksLeft[walk.index] == 0) ++linesDone;
          tallyEntries(walk.engine);
          showTallies(linesDone);
        });
    sink = &services;
    // Walks of an engine left out count each later address once, as without
    // a pool.
    for (const PooledWalk& walk : notMade) {
      ChosenEngine& engine = engines[walk.engine];
      if (engine.blockedAt < 0 || engine.skippedLine == walk.index) continue;
      engine.skippedLine = walk.index;
      ++outcome.blocked[static_cast<std::size_t>(engine.blockedAt)].skipped;
    }
    for (std::size_t e = 0; e < engines.size(); ++e) tallyEntries(e);
  }
  for (std::size_t index = 0; !pooled && index < lines.size() && !outcome.stopped; ++index) {
    const std::string& line = lines[index];
    for (std::size_t q = 0; q < settings.queries.size() && !outcome.stopped; ++q) {
      const std::string query = ExpandQuery(settings.queries[q], line);
      std::vector<bool> walkedBefore(engines.size());
      for (std::size_t e = 0; e < engines.size(); ++e) {
        walkedBefore[e] = isDone(index, {engines[e].runner->Definition().name, templates[q]});
      }
      // With parallelEngines this query's walks run here, all at once; the
      // loop below takes them in engine order as if it had walked them
      // itself.
      std::vector<std::optional<EngineWalk>> walked(settings.parallelEngines ? engines.size() : 0);
      if (!walked.empty()) {
        RunWalksInParallel(services, engines.size(), [&](std::size_t e, JobServices& shared) {
          if (engines[e].blockedAt >= 0 || walkedBefore[e]) return;
          const double start = clock();
          walked[e] = engines[e].runner->Walk(line, query, shared);
          engines[e].walkSeconds += clock() - start;
        });
      }
      for (std::size_t e = 0; e < engines.size(); ++e) {
        ChosenEngine& engine = engines[e];
        ++engine.turns;
        if (walkedBefore[e]) continue;
        if (engine.blockedAt >= 0) {
          // Each later address counts once, whatever its number of queries.
          if (engine.skippedLine != index) {
            engine.skippedLine = index;
            ++outcome.blocked[static_cast<std::size_t>(engine.blockedAt)].skipped;
          }
          continue;
        }
        const double start = clock();
        EngineWalk walk =
            walked.empty() ? engine.runner->Walk(line, query, services) : std::move(*walked[e]);
        if (walked.empty()) engine.walkSeconds += clock() - start;
        recordWalk(index, q, e, walk);
        showTallies(index);
        if (outcome.stopped) break;
      }
    }
    if (!outcome.stopped) showTallies(index + 1);
  }
  // Unfinished: a line that some chosen engine has not walked for some
  // template, because it blocked or the job was stopped.
  for (std::size_t index = 0; index < lines.size(); ++index) {
    bool finished = true;
    for (const ChosenEngine& engine : engines) {
      for (const std::string& queryTemplate : templates) {
        if (!isDone(index, {engine.runner->Definition().name, queryTemplate})) finished = false;
      }
    }
    if (finished) continue;
    outcome.remaining.push_back(lines[index]);
    outcome.left.push_back({lines[index], done[index]});
  }
  for (const std::unique_ptr<LinkSink>& out : sinks) out->Flush();
  outcome.unsavedLinks = sinks.front()->Unsaved();
  for (std::size_t at = 1; at < sinks.size(); ++at) {
    if (sinks[at]->Unsaved() == 0) continue;
    outcome.unsavedRows += sinks[at]->Unsaved();
    outcome.unsavedElsewhere.emplace_back(sinks[at]->Path(), sinks[at]->Unsaved());
  }
  outcome.unreadPagesFolder = keeper.UnreadFolderUsed();
  if (!outcome.stopped) {
    services.ShowOutcome(OutcomeLine(outcome, outputPath));
    services.ShowMessage(EndMessage(outcome, settings, outputPath));
  }
  return outcome;
}

}  // namespace keldwick
