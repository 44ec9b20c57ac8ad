// One collection run: the address list read and tidied, a run that cannot
// go refused, the engines chosen, the outputs opened; then for every address
// line each chosen engine's walk (by default the classic Baidu, Sogou and
// Yahoo, one after another), what it found sifted and appended to every
// output (the output file, the further files the settings name, the front
// end's record); then the unfinished addresses and the end message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/walk_environment.h"
#include "job/job_outcome.h"
#include "job/job_services.h"
#include "job/unfinished.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick {

// What a job takes from the world besides its services; tests replace it.
struct JobEnvironment {
  WalkEnvironment walk = DefaultWalkEnvironment();
  std::function<std::int64_t()> unixTime;  // seconds since 1970, UTC; unset: the system clock
};

// Lets freed buffers of up to a few MiB stay in the process for the next page
// instead of going back to the system (glibc only). Front ends call it first
// thing in main, before any other thread exists: mallopt is not thread-safe.
void KeepPageBuffers();

// Whether `settings` asks for nothing beyond the classic run: the three
// classic engines as built in, no proxy nor pool of proxies, no CA file, no
// CSV.
bool IsClassicRun(const Settings& settings);

// Returns why the proxy of `settings` cannot be used (refused where it was
// given, or not a proxy URL), or "" when it can or none is set.
std::string ProxyRefusal(const Settings& settings);

// Returns why none of the engines `settings` names can run (unknown, or
// refused for its definition), or "" when one can.
std::string NoEngineProblem(const Settings& settings);

// Runs the job on the calling thread (never the window's) and returns after
// the end message was shown. Links that cannot be appended to `outputPath`
// are tried again at the next append and once more at the end; the message
// names what is still unsaved, how many page requests failed and which
// engines blocked. A job told to stop appends what it has and returns
// without a message. A job whose proxy was given but refused makes no
// request: it says why, keeps every address as remaining and returns; so
// does a job with a refused setting value (see SettingsRefusal) or without
// an engine that can run.
JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath);
JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment);
// The same for addresses taken up from an unfinished file: each of `resumed`
// goes to the first line of the same text, and of that line only the walks
// that no earlier job finished are made.
JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath, JobEnvironment& environment,
                         const std::vector<UnfinishedAddress>& resumed);

}  // namespace keldwick
