#include "job/end_message.h"

#include <cstdint>

#include "i18n/i18n.h"
#include "text/text.h"

namespace keldwick {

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

}  // namespace keldwick
