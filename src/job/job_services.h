// What a collection job needs from the front end that runs it, beyond what
// its walks need. The window and the command line each implement it; the job
// does not know which one runs it. Every member is called from the job's own
// thread. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engines/walk_services.h"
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
  std::string entry{};        // through a pool of proxies, the entry of the page ("proxy-3")
};

// What went through one entry of a pool of proxies for one engine.
struct EntryTally {
  std::string entry;          // "proxy-3", or "direct"
  std::string proxy;          // the URL without its password; "" for direct
  std::int32_t requests = 0;  // every request sent, redirect resolves included
  std::int32_t pages = 0;     // result pages that came and were read
  std::int32_t blocks = 0;
  std::int32_t failures = 0;  // requests that failed for a reason of the proxy's
  double benchedSeconds = 0;  // time set aside after blocks
  std::string dropped;        // why the entry was dropped for the job; "" while used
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
  // With a pool of proxies: each entry, in the pool's order.
  std::vector<EntryTally> entries{};
};

// Where a running job stands, for a progress bar.
struct JobProgress {
  std::int32_t addressesDone = 0;  // address lines every chosen engine is through with
  std::int32_t addressesTotal = 0;
  double secondsLeft = -1;  // an estimate; below 0 while there is nothing to go by
};

class JobServices : public WalkServices {
 public:
  // Returns the whole address list, lines separated by CR LF, each character
  // one that GBK holds (see FitToGbk): the addresses go out to GBK engines.
  virtual std::string ReadInputText() = 0;
  // Shows a notice that should stay in view (a block, why requests failed);
  // the default shows it as progress.
  virtual void ShowNotice(const std::string& text) { ShowProgress(text); }
  // Receives, just before the end message, what came of the job in one line
  // (links saved and where, pages not read, engines that blocked), for a
  // front end to show after the message's first line. The default ignores it.
  virtual void ShowOutcome(const std::string& line) { static_cast<void>(line); }
  // Shows the job's end message and returns when the user has seen it.
  virtual void ShowMessage(const std::string& text) = 0;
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
};

}  // namespace keldwick
