// What came of a collection job, and the words a person reads of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/job_services.h"
#include "job/unfinished.h"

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

// "百度（baidu）", as engines are named to a person.
std::string NamedEngine(std::string_view caption, std::string_view name);

// "百度（baidu）在 a.test 的第 1 页读不出结果（页面格式与定义不符），可在“设置”中改选
// baidu-current" (in the front end's words): what the end message and the
// progress line say of a page that could not be read.
std::string UnreadText(const UnreadPage& unread);

}  // namespace keldwick
