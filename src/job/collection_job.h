// One collection run: for every address line, each chosen engine in order
// (by default the classic Baidu, Sogou and Yahoo), each engine's links
// appended to the output file (and the CSV file when set), then the end
// message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/engine_walk.h"
#include "job/job_services.h"
#include "job/unfinished.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick {

// An engine that blocked the walk and was left out from then on. Texts are
// UTF-8, as in the rest of the outcome.
struct BlockedEngine {
  std::string name;
  std::string caption;
  std::string address;  // the line where it blocked
  std::int32_t page = 0;
  std::int32_t skipped = 0;  // later addresses it was not asked about
};

// A page that answered but could not be read: the first one of its engine
// and reason, and how many further addresses met the same.
struct UnreadPage {
  std::string name;
  std::string caption;
  std::string address;
  std::int32_t page = 0;
  // "" for markup the definition does not read, else why matching failed,
  // with the definition's key.
  std::string reason;
  // How to choose a built-in engine that reads today's pages, in the front
  // end's words, or "".
  std::string suggestion;
  std::int32_t more = 0;
};

struct JobOutcome {
  std::int32_t unsavedLinks = 0;    // links that could not be written
  std::int32_t failedRequests = 0;  // page requests that came back empty
  std::int32_t unsavedRows = 0;     // rows of the further outputs (CSV, ...) not written
  // Each further output with rows not written: its path and how many.
  std::vector<std::pair<std::string, std::int32_t>> unsavedElsewhere;
  std::vector<BlockedEngine> blocked;
  std::vector<UnreadPage> unread;
  // Address lines, as given, that some chosen engine did not walk to the
  // end, because it blocked or the job was stopped.
  std::vector<std::string> remaining;
  // The same addresses, each with the walks (engine and query template) that
  // did finish it, this job's and those it was given as resumed.
  std::vector<UnfinishedAddress> left;
  bool stopped = false;
  // The address list held no address (only blank lines, or nothing): the job
  // said so and walked nothing.
  bool noAddresses = false;
  // Not empty: the proxy given was refused (why), and no request was made.
  std::string proxyRefused;
  // Not empty: a setting's value was refused, or no chosen engine can run
  // (why), and no request was made.
  std::string refused;
  std::vector<EngineTally> engines;  // one per chosen engine, in the order they run
  // Not empty: the folder where this job kept the pages it could not read.
  std::string unreadPagesFolder;
};

// Returns the folder beside `outputPath` that keeps the last pages a job
// could not read (keldwick-unread-pages), or "" when `outputPath` is no
// file in a folder (a device, a descriptor's name) to put it beside.
std::string UnreadPagesFolder(const std::string& outputPath);

// Returns what came of a job in one line: the links saved and the output
// file's full path, then, where there are any, the pages not read (failed or
// not readable) and the engines that blocked. "已保存 12 条链接到
// /home/u/so.txt，3 个页面未能读取，百度（baidu）被拦截".
std::string OutcomeLine(const JobOutcome& outcome, const std::string& outputPath);
// Returns the end message `message` (lines ended by CR LF) with `line` after
// its first line; `message` itself when `line` is empty.
std::string WithOutcomeLine(std::string_view message, std::string_view line);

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
