// What a collection job needs from the front end that runs it. The window
// and the command line each implement it; the job does not know which one
// runs it. Every member is called from the job's own thread. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "i18n/i18n.h"

namespace keldwick {

// One thing a job wrote down: a link appended to the output, an engine
// that blocked the walk, or a page it could not read.
struct JobEvent {
  enum class Kind : std::uint8_t { kLink, kBlock, kUnread };
  Kind kind = Kind::kLink;
  std::int64_t unixTime = 0;  // seconds since 1970, UTC
  std::string engine;         // the engine definition's name
  std::string address;        // the address line
  std::int32_t page = 0;      // 1, 2, ...
  std::string link;           // the link; for a block, what showed it; for an unread page, its URL
  std::string title{};        // the result's title, when the definition reads one
  std::string savedPage{};    // for an unread page: where it was kept, "" when it was not
};

// What one engine did over a job, for the summary after the end message.
// Every count is over the whole job.
struct EngineTally {
  std::string name;
  std::string caption;
  std::int32_t addresses = 0;       // addresses walked, each once whatever its query templates
  std::int32_t pages = 0;           // result pages requested, failed and blocked ones included
  std::int32_t linksSeen = 0;       // result links on the pages, before the address filter
  std::int32_t linksPassed = 0;     // links that passed the address filter, once per walk
  std::int32_t linksAppended = 0;   // links appended to the output
  std::int32_t skippedKnown = 0;    // not appended: already in the output or earlier in the job
  std::int32_t skippedPerHost = 0;  // not appended: over the per-host limit
  // Pages that failed, by reason (the reason's text as the notices show it,
  // e.g. "连接被拒绝"), in the order the reasons were first met.
  std::vector<std::pair<std::string, std::int32_t>> failures;
  std::int32_t unreadPages = 0;  // pages whose markup the definition did not read
  std::int32_t blocks = 0;       // times the engine blocked
};

// Where a running job stands, for a progress bar.
struct JobProgress {
  std::int32_t addressesDone = 0;  // address lines every chosen engine is through with
  std::int32_t addressesTotal = 0;
  double secondsLeft = -1;  // an estimate; below 0 while there is nothing to go by
};

class JobServices {
 public:
  virtual ~JobServices() = default;
  // Returns the whole address list, lines separated by CR LF, each character
  // one that GBK holds (see FitToGbk): the addresses go out to GBK engines.
  virtual std::string ReadInputText() = 0;
  // Shows a progress text; an empty text shows nothing.
  virtual void ShowProgress(const std::string& text) = 0;
  // Says which page a walk is about to fetch: the engine's caption, the
  // query and the page number (1, 2, ...), as a front end shows them
  // apart from the progress text. The default ignores it.
  virtual void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) {
    static_cast<void>(caption);
    static_cast<void>(query);
    static_cast<void>(page);
  }
  // Shows a notice that should stay in view (a block, why requests failed);
  // the default shows it as progress.
  virtual void ShowNotice(const std::string& text) { ShowProgress(text); }
  // Receives, just before the end message, what came of the job in one line
  // (links saved and where, pages not read, engines that blocked), for a
  // front end to show after the message's first line. The default ignores it.
  virtual void ShowOutcome(const std::string& line) { static_cast<void>(line); }
  // Shows the job's end message and returns when the user has seen it.
  virtual void ShowMessage(const std::string& text) = 0;
  // Returns at once unless this job is held; then returns when released.
  // With engines walked in parallel, each walk's thread calls it, so it must
  // be safe to call from several threads at once.
  virtual void PausePoint() = 0;
  // Receives what the job appended (links) or met (blocks), in batches, after
  // each append. The default ignores them.
  virtual void Record(const std::vector<JobEvent>& events) { static_cast<void>(events); }
  // Receives every engine's tally so far after each engine's walk, and where
  // the job stands. The default ignores them.
  virtual void ShowTallies(const std::vector<EngineTally>& engines, const JobProgress& progress) {
    static_cast<void>(engines);
    static_cast<void>(progress);
  }
  // Returns how a person running this front end chooses the engine `name`
  // instead, for a notice about a page the chosen one could not read. The
  // default speaks of the window's "设置".
  virtual std::string EngineChoiceHint(const std::string& name) {
    return Tr("%1 can be chosen instead in Settings", {name});
  }
  // Returns true once the job should stop before its next page (the program
  // is closing or was told to end). The default never stops. While a page's
  // query runs, a watcher thread asks it too (see PageBudget), so it must be
  // safe to call from any thread.
  virtual bool StopRequested() { return false; }
};

}  // namespace keldwick
