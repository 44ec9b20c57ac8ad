#include "job/collection_job.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "engines/parallel_walks.h"
#include "engines/result_list.h"
#include "http/proxy_url.h"
#include "job/address_list.h"
#include "job/csv_file.h"
#include "job/known_links.h"
#include "job/output_file.h"
#include "job/proxy_pool.h"
#include "settings/query_template.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

// "百度（baidu）在 a.test 的第 1 页读不出结果（页面格式与定义不符），可在“设置”中改选
// baidu-current" (in the front end's words): what the end message and the progress line say of a
// page that could not be read.
std::string UnreadText(const UnreadPage& unread) {
  std::string text = ConcatText(
      {unread.caption, "（", unread.name, "）在 ", unread.address, " 的第 ",
       IntegerToText(unread.page), " 页读不出结果（",
       unread.reason.empty() ? std::string_view("页面格式与定义不符") : unread.reason, "）"});
  if (!unread.suggestion.empty()) text += "，" + unread.suggestion;
  return text;
}

std::string EndMessage(const JobOutcome& outcome, const Settings& settings,
                       const std::string& outputPath, const std::string& csvPath) {
  std::string message;
  if (outcome.unsavedLinks == 0) {
    message = "搜索保存完成";
  } else {
    message = ConcatText(
        {"搜索完成，但有 ", IntegerToText(outcome.unsavedLinks), " 条结果未能保存到 ", outputPath});
  }
  if (outcome.failedRequests > 0) {
    message += ConcatText({"\r\n其中 ", IntegerToText(outcome.failedRequests),
                           " 个页面请求失败（网络错误或超时），结果可能不完整"});
  }
  if (outcome.unsavedRows > 0) {
    message +=
        ConcatText({"\r\n另有 ", IntegerToText(outcome.unsavedRows), " 行未能保存到 ", csvPath});
  }
  for (const BlockedEngine& engine : outcome.blocked) {
    message +=
        ConcatText({"\r\n", engine.caption, "（", engine.name, "）在 ", engine.address, " 的第 ",
                    IntegerToText(engine.page), " 页被拦截（验证页面），此后跳过了 ",
                    IntegerToText(engine.skipped), " 个地址"});
  }
  for (const UnreadPage& unread : outcome.unread) {
    message += "\r\n" + UnreadText(unread);
    if (unread.more > 0) message += ConcatText({"；另有 ", IntegerToText(unread.more), " 次同样"});
  }
  // Only a job that was asked to skip links says how many it skipped.
  std::int32_t known = 0;
  std::int32_t overLimit = 0;
  for (const EngineTally& tally : outcome.engines) {
    known += tally.skippedKnown;
    overLimit += tally.skippedPerHost;
  }
  if (settings.skipKnown) {
    message += ConcatText({"\r\n跳过了 ", IntegerToText(known), " 条已保存过的链接"});
  }
  if (settings.perHost > 0) {
    message += ConcatText({"\r\n跳过了 ", IntegerToText(overLimit), " 条超出每个网站 ",
                           IntegerToText(settings.perHost), " 条上限的链接"});
  }
  return message;
}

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
  std::vector<std::vector<WalkKey>> done(lines.size());
  std::vector<bool> used(resumed.size(), false);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    for (std::size_t r = 0; r < resumed.size(); ++r) {
      if (used[r] || !SameAddress(resumed[r].address, lines[index])) continue;
      used[r] = true;
      done[index] = resumed[r].done;
      break;
    }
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

std::string ProxyRefusal(const Settings& settings) {
  if (!settings.proxyRefused.empty()) return settings.proxyRefused;
  if (const std::optional<std::string> problem = ProxyUrlProblem(settings.proxy)) {
    return "proxy " + EscapeControlBytes(ProxyWithoutPassword(settings.proxy), "\\x") + ": " +
           *problem;
  }
  return "";
}

std::string NoEngineProblem(const Settings& settings) {
  const std::vector<std::string> names = EngineNames(settings.engines);
  if (names.empty()) return "the setting engines names no engine";
  std::string why;
  for (const std::string& name : names) {
    const EngineDefinition* engine = FindEngine(settings.engineDefinitions, name);
    if (engine != nullptr && engine->problems.empty()) return "";
    why += why.empty() ? "" : "; ";
    why += engine == nullptr ? "unknown engine '" + name + "'"
                             : "engine '" + name + "' cannot run: " + engine->problems.front();
  }
  return why;
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment) {
  return CollectionJob(services, settings, outputPath, environment, {});
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment,
                         const std::vector<UnfinishedAddress>& resumed) {
  AddressList addresses = TidyAddressList(SplitUtf8(services.ReadInputText(), "\r\n"));
  if (addresses.addresses.empty()) {
    JobOutcome outcome;
    outcome.noAddresses = true;
    services.ShowMessage("请先输入网址");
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
    JobOutcome outcome = refused("代理设置无法使用，未发出任何请求：" + refusal);
    outcome.proxyRefused = std::move(refusal);
    return outcome;
  }
  // Going on with the default would send the addresses where the user meant
  // them not to go (a search host they replaced).
  if (std::string refusal = SettingsRefusal(settings); !refusal.empty()) {
    JobOutcome outcome = refused("设置有误，未发出任何请求：" + refusal);
    outcome.refused = std::move(refusal);
    return outcome;
  }
  const std::string& csvPath = settings.csvFile;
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
      const std::string hint =
          name.find('#') == std::string::npos
              ? ""
              : "（是想写注释吗？只有第一个非空白字符为 # 或 ; 的整行才是注释）";
      services.ShowNotice("未知的搜索引擎 " + name + "，已跳过" + hint);
    } else if (!definition->problems.empty()) {
      services.ShowNotice("搜索引擎 " + name + " 的定义有误，已跳过：" +
                          definition->problems.front());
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
    JobOutcome none = refused("没有可以运行的搜索引擎，未发出任何请求（engines：" +
                              EscapeControlBytes(settings.engines, "\\x") + "）");
    none.refused = NoEngineProblem(settings);
    return none;
  }

  OutputFile output(outputPath);
  CsvFile csv(csvPath);
  for (const std::string& change : addresses.changes) services.ShowNotice(change);
  const std::vector<std::string>& lines = addresses.addresses;
  const bool queryColumn = !csvPath.empty() && csv.QueryColumn();
  // Read once, before the first walk; the output file is only appended to.
  KnownLinks known;
  if (settings.skipKnown) {
    const std::string problem = known.Load(outputPath, settings.perHost > 0);
    if (!problem.empty()) {
      services.ShowNotice("无法读取 " + outputPath + "：" + problem +
                          "，其中已有的链接本次不能跳过");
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
    EngineTally& tally = outcome.engines[e];
    outcome.failedRequests += walk.failedRequests;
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
      sink->ShowNotice(ConcatText(
          {definition.caption, "（", definition.name, "）请求失败：", FailureReason(failure)}));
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
          ConcatText({definition.caption, "（", definition.name, "）在 ", line, " 的第 ",
                      IntegerToText(walk.blockedPage), " 页被拦截（验证页面），本次不再使用"}));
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
      sink->ShowNotice(ConcatText(
          {definition.caption, "（", definition.name, "）在 ", query, " 的第 ",
           IntegerToText(walk.repeatedPage),
           walk.sameAsPrevious ? " 页与上一页相同，不再翻页" : " 页的结果都已出现过，不再翻页"}));
    }
    if (walk.stopped) {
      outcome.stopped = true;
    } else {
      sink->PausePoint();
    }
    // A walk that blocked or was stopped leaves the line unfinished.
    if (walk.blockedPage == 0 && !walk.stopped)
      done[index].push_back({definition.name, templates[q]});
    // With skipKnown or perHost, what the walk found is sifted first.
    const std::vector<std::string>* appended = &walk.links.Items();
    const std::vector<std::int32_t>* pages = &walk.pages;
    const std::vector<std::string>* titles = &walk.titles;
    std::vector<std::string> sifted;
    std::vector<std::int32_t> siftedPages;
    std::vector<std::string> siftedTitles;
    if (settings.skipKnown || settings.perHost > 0) {
      for (std::size_t i = 0; i < walk.links.Items().size(); ++i) {
        const std::string& link = walk.links.Items()[i];
        // Compared as the output file holds it.
        const GbkText stored = Utf8ToGbk(link);
        if (settings.skipKnown && known.Contains(stored)) {
          ++tally.skippedKnown;
          continue;
        }
        // A link without a host name is not counted under any.
        const std::string host = settings.perHost > 0 ? LinkHost(stored.Bytes()) : std::string();
        if (!host.empty() && known.HostCount(host) >= settings.perHost) {
          ++tally.skippedPerHost;
          continue;
        }
        if (settings.skipKnown) known.Add(stored);
        if (!host.empty()) known.NoteHost(host);
        sifted.push_back(link);
        siftedPages.push_back(walk.pages[i]);
        siftedTitles.push_back(walk.titles[i]);
      }
      appended = &sifted;
      pages = &siftedPages;
      titles = &siftedTitles;
    }
    tally.linksAppended += static_cast<std::int32_t>(appended->size());
    output.Append(*appended);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < appended->size(); ++i) {
      const std::string& link = (*appended)[i];
      if (!csvPath.empty()) {
        rows.push_back(CsvRow(time, definition.name, line, (*pages)[i], link,
                              queryColumn ? std::optional<std::string_view>(query) : std::nullopt));
      }
      const auto page = static_cast<std::size_t>((*pages)[i]);
      events.push_back({JobEvent::Kind::kLink, time, definition.name, line, (*pages)[i], link,
                        (*titles)[i],
                        page <= walk.pageEntries.size() ? walk.pageEntries[page - 1] : ""});
    }
    if (!csvPath.empty() && (!rows.empty() || csv.Unsaved() > 0)) csv.Append(rows);
    if (walk.blockedPage != 0) {
      events.push_back({JobEvent::Kind::kBlock, time, definition.name, line, walk.blockedPage,
                        walk.blockEvidence});
    }
    if (walk.unreadPage != 0) {
      events.push_back(
          {JobEvent::Kind::kUnread, time, definition.name, line, walk.unreadPage, walk.unreadUrl});
    }
    if (!events.empty()) sink->Record(events);
  };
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
  output.Flush();
  if (!csvPath.empty()) csv.Flush();
  outcome.unsavedLinks = output.Unsaved();
  outcome.unsavedRows = csv.Unsaved();
  if (!outcome.stopped) services.ShowMessage(EndMessage(outcome, settings, outputPath, csvPath));
  return outcome;
}

}  // namespace keldwick
