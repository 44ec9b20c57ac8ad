#include "job/collection_job.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "job/address_list.h"
#include "job/engine_choice.h"
#include "job/job_run.h"
#include "job/parallel_walks.h"
#include "job/walk_schedules.h"
#include "text/text.h"

namespace keldwick {
namespace {

// A job that cannot run as it was set up makes no request: every address
// stays for a later job, with what earlier jobs finished of it.
JobOutcome Refused(JobServices& services, std::vector<std::string> lines,
                   const std::vector<UnfinishedAddress>& resumed, const std::string& message) {
  JobOutcome outcome;
  outcome.remaining = std::move(lines);
  const std::vector<std::vector<WalkKey>> done = ResumedWalks(outcome.remaining, resumed);
  for (std::size_t index = 0; index < done.size(); ++index) {
    outcome.left.push_back({outcome.remaining[index], done[index]});
  }
  services.ShowNotice(message);
  services.ShowMessage(message);
  return outcome;
}

// The outcome of a job whose settings must not run, or nothing when they
// may.
std::optional<JobOutcome> RefusedSettings(JobServices& services, const Settings& settings,
                                          std::vector<std::string>& lines,
                                          const std::vector<UnfinishedAddress>& resumed) {
  if (std::string refusal = ProxyRefusal(settings); !refusal.empty()) {
    // Going direct would show the engines the address the proxy was to hide.
    JobOutcome outcome =
        Refused(services, std::move(lines), resumed,
                Tr("The proxy setting cannot be used; no request was made: %1", {refusal}));
    outcome.proxyRefused = std::move(refusal);
    return outcome;
  }
  // Going on with the default would send the addresses where the user meant
  // them not to go (a search host they replaced).
  if (std::string refusal = SettingsRefusal(settings); !refusal.empty()) {
    JobOutcome outcome = Refused(services, std::move(lines), resumed,
                                 Tr("A setting is wrong; no request was made: %1", {refusal}));
    outcome.refused = std::move(refusal);
    return outcome;
  }
  return std::nullopt;
}

// Seconds since 1970 as the job dates what it saves.
std::function<std::int64_t()> UnixClock(const JobEnvironment& environment) {
  return [&environment] {
    return environment.unixTime ? environment.unixTime()
                                : static_cast<std::int64_t>(std::time(nullptr));
  };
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
  if (std::optional<JobOutcome> refused =
          RefusedSettings(services, settings, addresses.addresses, resumed)) {
    return std::move(*refused);
  }
  // Walks on several threads share the clock and the random numbers.
  const bool pooled = !settings.proxies.empty();
  WalkEnvironment sharedWalk;
  if (settings.parallelEngines || pooled) sharedWalk = SharedWalkEnvironment(environment.walk);
  WalkEnvironment& walkEnvironment =
      settings.parallelEngines || pooled ? sharedWalk : environment.walk;
  std::vector<ChosenEngine> engines = ChooseEngines(settings, walkEnvironment, services);
  if (engines.empty()) {
    // The notices of ChooseEngines named each engine and why it does not run.
    JobOutcome none = Refused(services, std::move(addresses.addresses), resumed,
                              Tr("No search engine can run; no request was made (engines: %1)",
                                 {EscapeControlBytes(settings.engines, "\\x")}));
    none.refused = NoEngineProblem(settings);
    return none;
  }
  for (const std::string& change : addresses.changes) services.ShowNotice(change);
  JobRun run(services, settings, outputPath, std::move(addresses.addresses), std::move(engines),
             walkEnvironment, UnixClock(environment), resumed);
  // Where the job stands from the start: the number of addresses is known
  // before the first walk ends.
  run.ShowTallies(0);
  if (pooled) {
    WalkThroughPool(run);
  } else if (settings.parallelEngines) {
    WalkEnginesAtOnce(run);
  } else {
    WalkInTurn(run);
  }
  return run.End();
}

}  // namespace keldwick
