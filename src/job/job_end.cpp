#include "job/job_end.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "i18n/i18n.h"
#include "text/text.h"

namespace keldwick {

std::string NamedEngine(std::string_view caption, std::string_view name) {
  return Tr("%1 (%2)", {caption, name});
}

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

}  // namespace keldwick
