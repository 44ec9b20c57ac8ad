#include "cli/try_engine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "engines/page_trial.h"
#include "i18n/i18n.h"
#include "text/json_text.h"
#include "text/text.h"
#include "text/whole_file.h"

namespace keldwick {
namespace {

// A page larger than this is no result page; it also ends an endless input.
constexpr std::size_t kMostPageBytes = std::size_t{64} << 20;

constexpr int kExitResults = 0;
constexpr int kExitBlocked = 3;
constexpr int kExitNoResults = 4;

// Page text for a terminal: control bytes as \xNN.
std::string Shown(std::string_view text) { return EscapeControlBytes(text, "\\x"); }

std::string_view VerdictKey(LinkVerdict verdict) {
  switch (verdict) {
    case LinkVerdict::kKept:
      return "kept";
    case LinkVerdict::kNotFiltered:
      return "not-filtered";
    case LinkVerdict::kEmpty:
      return "empty";
    case LinkVerdict::kRepeat:
      return "repeat";
    case LinkVerdict::kRedirect:
      return "redirect";
    case LinkVerdict::kAddressMissing:
      return "address-missing";
    case LinkVerdict::kAddressOnlyInSiteKey:
      return "address-only-in-site-key";
  }
  return "";
}

// The alternative of `resultUrl` counted from 1, as the value gives it.
std::string Alternative(std::string_view resultUrl, std::int32_t number) {
  for (std::int32_t n = 1;; ++n) {
    const std::size_t bar = resultUrl.find("||");
    if (n == number) {
      std::string_view piece = resultUrl.substr(0, bar);
      while (piece.starts_with(' ')) piece.remove_prefix(1);
      while (piece.ends_with(' ')) piece.remove_suffix(1);
      return std::string(piece);
    }
    if (bar == std::string_view::npos) return "";
    resultUrl.remove_prefix(bar + 2);
  }
}

std::int32_t Count(const PageTrial& trial, LinkVerdict verdict) {
  std::int32_t n = 0;
  for (const TriedLink& link : trial.links) n += link.verdict == verdict ? 1 : 0;
  return n;
}

bool HasResults(const PageTrial& trial) {
  for (const TriedLink& link : trial.links) {
    if (!link.link.empty()) return true;
  }
  return false;
}

std::string Conclusion(const PageTrial& trial) {
  if (trial.page.blocked) return "a block page: block matched, nothing else was read";
  if (const std::string reason = UnreadReason(trial.page); !reason.empty()) {
    return "not read: reading " + trial.page.matchKey + " ended early (" + reason +
           "); a walk reports the page as not read";
  }
  if (trial.unread) {
    return "not read: no result and no next marker, but links to other hosts; a walk reports the "
           "page as 格式";
  }
  if (!HasResults(trial)) {
    return "no results: the page has few links to other hosts, so a walk takes it for an engine "
           "that found nothing";
  }
  return "read";
}

std::string Report(const EngineDefinition& definition, const TryEngineCall& call, std::size_t bytes,
                   const PageTrial& trial) {
  const PageLinks& page = trial.page;
  std::string out =
      ConcatText({"engine ", Shown(definition.name), " (", Shown(definition.origin), "), page ",
                  Shown(call.page), " (", std::to_string(bytes), " bytes, read as ",
                  trial.trace.encoding == TextEncoding::kGbk ? "GBK" : "UTF-8",
                  ")\npage URL: ", Shown(trial.pageUrl), "\n"});
  if (!definition.block.empty()) {
    out += ConcatText({"block: ", page.blocked ? "matched" : "not matched", "\n"});
  }
  if (page.blocked) return out + "verdict: " + Conclusion(trial) + "\n";
  if (!definition.result.empty()) {
    out +=
        ConcatText({"result: ", std::to_string(trial.trace.containers.size()), " container(s)\n"});
    for (std::size_t i = 0; i < trial.trace.containers.size(); ++i) {
      const SelectedResult& container = trial.trace.containers[i];
      out += ConcatText({"  ", std::to_string(i + 1), "  "});
      if (container.alternative > 0) {
        out += ConcatText({"result-url alternative ", std::to_string(container.alternative), " (",
                           Shown(Alternative(definition.resultUrl, container.alternative)),
                           "): ", Shown(container.url), "\n"});
      } else {
        out += ConcatText({"no link: ", Shown(container.miss), "\n"});
      }
      if (!definition.title.empty()) {
        out += ConcatText(
            {"     title: ", container.title.empty() ? "(none)" : Shown(container.title), "\n"});
      }
    }
  } else {
    out += ConcatText({"link: ", std::to_string(page.matches), " match(es)\n"});
  }
  out += ConcatText({"next: ", page.next ? "matched" : "not matched", "\n"});
  std::string steps;
  for (const std::string& step : definition.decode) steps += (steps.empty() ? "" : " ") + step;
  out += ConcatText({"links after the decoding steps (", steps.empty() ? "none" : steps, ")",
                     call.address.empty()
                         ? std::string()
                         : ConcatText({", for the address \"", Shown(call.address), "\""}),
                     ":\n"});
  for (std::size_t i = 0; i < trial.links.size(); ++i) {
    const TriedLink& link = trial.links[i];
    out += ConcatText({"  ", std::to_string(i + 1), "  ", Shown(link.link),
                       link.container >= 0
                           ? ConcatText({"  (container ", std::to_string(link.container + 1), ")"})
                           : std::string(),
                       "\n"});
    if (link.found != link.link) out += ConcatText({"     found: ", Shown(link.found), "\n"});
    out += ConcatText({"     ", LinkVerdictText(link.verdict), "\n"});
  }
  out += ConcatText({"results: ", std::to_string(trial.links.size())});
  if (!call.address.empty()) {
    out +=
        ConcatText({", kept for the address: ", std::to_string(Count(trial, LinkVerdict::kKept)),
                    ", engine redirects: ", std::to_string(Count(trial, LinkVerdict::kRedirect))});
  }
  out += "\n";
  out += ConcatText({"first key that found nothing: ",
                     trial.firstEmptyKey.empty() ? "none" : trial.firstEmptyKey, "\n"});
  return out + "verdict: " + Conclusion(trial) + "\n";
}

std::string JsonReport(const EngineDefinition& definition, const TryEngineCall& call,
                       std::size_t bytes, const PageTrial& trial) {
  const PageLinks& page = trial.page;
  const auto boolean = [](bool value) { return value ? "true" : "false"; };
  std::string out =
      ConcatText({"{\n  \"engine\": ",
                  JsonString(definition.name),
                  ",\n  \"origin\": ",
                  JsonString(definition.origin),
                  ",\n  \"page\": ",
                  JsonString(call.page),
                  ",\n  \"bytes\": ",
                  std::to_string(bytes),
                  ",\n  \"encoding\": ",
                  trial.trace.encoding == TextEncoding::kGbk ? "\"gbk\"" : "\"utf-8\"",
                  ",\n  \"pageUrl\": ",
                  JsonString(trial.pageUrl),
                  ",\n  \"address\": ",
                  JsonString(call.address),
                  ",\n  \"blocked\": ",
                  boolean(page.blocked),
                  ",\n  \"next\": ",
                  boolean(page.next),
                  ",\n  \"matches\": ",
                  std::to_string(page.matches),
                  ",\n  \"containers\": ["});
  for (std::size_t i = 0; i < trial.trace.containers.size(); ++i) {
    const SelectedResult& container = trial.trace.containers[i];
    out += ConcatText(
        {i == 0 ? "\n" : ",\n", "    {\"alternative\": ", std::to_string(container.alternative),
         ", \"url\": ", JsonString(container.url), ", \"title\": ", JsonString(container.title),
         ", \"miss\": ", JsonString(container.miss), "}"});
  }
  out += trial.trace.containers.empty() ? "],\n  \"links\": [" : "\n  ],\n  \"links\": [";
  for (std::size_t i = 0; i < trial.links.size(); ++i) {
    const TriedLink& link = trial.links[i];
    out += ConcatText({i == 0 ? "\n" : ",\n", "    {\"link\": ", JsonString(link.link),
                       ", \"found\": ", JsonString(link.found),
                       ", \"title\": ", JsonString(link.title),
                       ", \"container\": ", std::to_string(link.container + 1), ", \"verdict\": \"",
                       VerdictKey(link.verdict), "\"}"});
  }
  out += trial.links.empty() ? "]" : "\n  ]";
  out += ConcatText({",\n  \"unreadReason\": ", JsonString(UnreadReason(page)),
                     ",\n  \"unread\": ", boolean(trial.unread),
                     ",\n  \"firstEmptyKey\": ", JsonString(trial.firstEmptyKey),
                     ",\n  \"verdict\": ", JsonString(Conclusion(trial)), "\n}\n"});
  return out;
}

// The page's bytes, or why they cannot be had.
bool ReadPage(const std::string& name, std::string& bytes, std::string& problem) {
  if (name != "-") {
    FileBytes file = ReadRegularFile(name, kMostPageBytes);
    if (!file.status.Ok()) {
      problem = file.status.kind == FileStatus::Kind::kTooLarge
                    ? std::string(Tr("larger than 64 MiB"))
                    : DescribeFileStatus(file.status);
      return false;
    }
    bytes = std::move(file.bytes);
    return true;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMostPageBytes) {
      problem = Tr("larger than 64 MiB");
      return false;
    }
  }
}

// What the .info file beside a page that --save-pages kept says of it: the
// URL it came from (for relative links) and its charset.
struct SavedPageInfo {
  std::string url;
  std::string charset;
};

SavedPageInfo InfoBeside(const std::string& page) {
  SavedPageInfo info;
  if (!page.ends_with(".html")) return info;
  const FileBytes file = ReadRegularFile(page.substr(0, page.size() - 5) + ".info", 64 * 1024);
  if (!file.status.Ok() || !file.bytes.starts_with("url: ")) return info;
  std::string_view rest = file.bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("url: ")) info.url = line.substr(5);
    if (line.starts_with("charset: ")) info.charset = line.substr(9);
  }
  return info;
}

}  // namespace

CommandResult TryEngine(const Settings& settings, const TryEngineCall& call) {
  CommandResult result;
  const EngineDefinition* definition = FindEngine(settings.engineDefinitions, call.engine);
  if (definition == nullptr) {
    result.usageError =
        Tr("unknown engine '%1' (keldwick-cli --list-engines shows them)", {call.engine});
    return result;
  }
  if (!definition->problems.empty()) {
    result.usageError =
        Tr("engine '%1' cannot be tried: %2", {call.engine, definition->problems.front()});
    return result;
  }
  std::string body;
  std::string problem;
  if (!ReadPage(call.page, body, problem)) {
    result.usageError =
        Tr("cannot read page '%1': %2",
           {call.page == "-" ? std::string(Tr("standard input")) : call.page, problem});
    return result;
  }
  // A page kept by --save-pages is read as it came: from its URL, in its
  // charset.
  const SavedPageInfo saved = call.page == "-" ? SavedPageInfo() : InfoBeside(call.page);
  const Text headers =
      saved.charset.empty() ? Text() : Text("Content-Type: text/html; charset=" + saved.charset);
  const PageTrial trial =
      TryDefinition(*definition, settings, body, headers, call.address, saved.url);
  result.out = call.json ? JsonReport(*definition, call, body.size(), trial)
                         : Report(*definition, call, body.size(), trial);
  result.exitCode = trial.page.blocked  ? kExitBlocked
                    : HasResults(trial) ? kExitResults
                                        : kExitNoResults;
  return result;
}

}  // namespace keldwick
