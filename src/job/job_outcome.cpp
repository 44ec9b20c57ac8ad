#include "job/job_outcome.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

std::string UnreadPagesFolder(const std::string& outputPath) {
  struct stat st {};
  const bool file = ::stat(outputPath.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
  if (!file || outputPath.starts_with("/dev/") || outputPath.starts_with("/proc/")) return "";
  const std::size_t slash = outputPath.rfind('/');
  return (slash == std::string::npos ? std::string(".") : outputPath.substr(0, slash)) +
         "/keldwick-unread-pages";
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
