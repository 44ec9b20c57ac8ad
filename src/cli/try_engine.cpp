/*
 * Tries one engine definition on a saved page without making a request, and prints what each step
 * of the definition made of it. TryEngine looks up the engine and reads the page from a file, or
 * from standard input for "-", up to kMostPageBytes. If a .info file sits beside the page, it
 * takes the page's URL and charset from it. TryDefinition then does the work on the body, and
 * Report (text) or JsonReport turns the resulting PageTrial into output. Both reports end with
 * Conclusion, and HasResults and the block flag pick the exit status.
 */
#include "cli/try_engine.h"

#include <unistd.h>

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

// Exit statuses of TryEngine. A page that is both blocked and has links still exits with
// kExitBlocked, because the block test is made first.
constexpr int kExitResults = 0;
constexpr int kExitBlocked = 3;
constexpr int kExitNoResults = 4;

// Page text for a terminal: control bytes as \xNN.
std::string Shown(std::string_view text) { return EscapeControlBytes(text, "\\x"); }

// Fixed English keys for the JSON "verdict" field, while the text report uses LinkVerdictText. A
// value outside the listed cases falls through the switch and gives "".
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
  // Walks the "||"-separated alternatives, dropping one alternative and its separator per pass.
  // For "a || b" and number 2: pass 1 finds the bar at 2 and drops 4 bytes, leaving " b". Pass 2
  // takes it all and trims it to "b". A number beyond the last alternative, or below 1, returns
  // "".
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

// Counts the tried links with exactly this verdict. The text report uses it for the kept and
// redirect totals when an address filter is given.
std::int32_t Count(const PageTrial& trial, LinkVerdict verdict) {
  std::int32_t n = 0;
  for (const TriedLink& link : trial.links) n += link.verdict == verdict ? 1 : 0;
  return n;
}

// A link with an empty text is not a result, whatever its verdict.
bool HasResults(const PageTrial& trial) {
  for (const TriedLink& link : trial.links) {
    if (!link.link.empty()) return true;
  }
  return false;
}

// The cases are tested in a fixed order, and the first that holds wins: block, a reading that
// ended early, the walk's own unread flag, no links, then read.
std::string Conclusion(const PageTrial& trial) {
  if (trial.page.blocked)
    return std::string(Tr("a block page: block matched, nothing else was read"));
  if (const std::string reason = UnreadReason(trial.page); !reason.empty()) {
    return Tr("not read: reading %1 ended early (%2); a walk reports the page as not read",
              {trial.page.matchKey, reason});
  }
  if (trial.unread) {
    return std::string(
        Tr("not read: no result and no next marker, but links to other hosts; a walk reports "
           "the page as not read"));
  }
  if (!HasResults(trial)) {
    return std::string(
        Tr("no results: the page has few links to other hosts, so a walk takes it for an "
           "engine that found nothing"));
  }
  return std::string(Tr("read"));
}

std::string Report(const EngineDefinition& definition, const TryEngineCall& call, std::size_t bytes,
                   const PageTrial& trial) {
  const PageLinks& page = trial.page;
  const auto matched = [](bool yes) {
    return std::string(yes ? Tr("matched") : Tr("not matched"));
  };
  std::string out = Tr("engine %1 (%2), page %3 (%4 bytes, read as %5)\n",
                       {Shown(definition.name),
                        Shown(definition.origin == "built-in" ? Tr("built-in") : definition.origin),
                        Shown(call.page), std::to_string(bytes),
                        trial.trace.encoding == TextEncoding::kGbk ? "GBK" : "UTF-8"}) +
                    Tr("page URL: %1\n", {Shown(trial.pageUrl)});
  // The block line appears only when the definition has a block pattern.
  if (!definition.block.empty()) out += Tr("block: %1\n", {matched(page.blocked)});
  // A block page stops the report here, as nothing past the block test was read.
  if (page.blocked) return out + Tr("verdict: %1\n", {Conclusion(trial)});
  // With a result selector, each container is listed, numbered from 1. Without one, only the count
  // of link-pattern matches is shown.
  if (!definition.result.empty()) {
    out += Tr("result: %1 container(s)\n", {std::to_string(trial.trace.containers.size())});
    for (std::size_t i = 0; i < trial.trace.containers.size(); ++i) {
      const SelectedResult& container = trial.trace.containers[i];
      out += ConcatText({"  ", std::to_string(i + 1), "  "});
      // An alternative above 0 names the result-url alternative that gave the container its link.
      // Otherwise the container's miss text says why no link came out.
      if (container.alternative > 0) {
        out += Tr("result-url alternative %1 (%2): %3\n",
                  {std::to_string(container.alternative),
                   Shown(Alternative(definition.resultUrl, container.alternative)),
                   Shown(container.url)});
      } else {
        out += Tr("no link: %1\n", {Shown(container.miss)});
      }
      if (!definition.title.empty()) {
        out += Tr("     title: %1\n",
                  {container.title.empty() ? std::string(Tr("(none)")) : Shown(container.title)});
      }
    }
  } else {
    out += Tr("link: %1 match(es)\n", {std::to_string(page.matches)});
  }
  out += Tr("next: %1\n", {matched(page.next)});
  std::string steps;
  // Names the decoding steps in definition order, separated by spaces, or "none" when there are no
  // steps.
  for (const DecodeStep step : definition.decode) {
    steps += (steps.empty() ? "" : " ") + std::string(DecodeStepName(step));
  }
  if (steps.empty()) steps = Tr("none");
  out += call.address.empty() ? Tr("links after the decoding steps (%1):\n", {steps})
                              : Tr("links after the decoding steps (%1), for the address \"%2\":\n",
                                   {steps, Shown(call.address)});
  for (std::size_t i = 0; i < trial.links.size(); ++i) {
    const TriedLink& link = trial.links[i];
    // A container index below 0 means the link came from no container, and then no container note
    // is printed. Otherwise it is shown counted from 1.
    out += ConcatText({"  ", std::to_string(i + 1), "  ", Shown(link.link),
                       link.container >= 0
                           ? Tr("  (container %1)", {std::to_string(link.container + 1)})
                           : std::string(),
                       "\n"});
    // The found text is shown only when decoding changed it.
    if (link.found != link.link) out += Tr("     found: %1\n", {Shown(link.found)});
    out += ConcatText({"     ", LinkVerdictText(link.verdict), "\n"});
  }
  // Kept and redirect counts are shown only when an address filter was given.
  out += call.address.empty() ? Tr("results: %1\n", {std::to_string(trial.links.size())})
                              : Tr("results: %1, kept for the address: %2, engine redirects: %3\n",
                                   {std::to_string(trial.links.size()),
                                    std::to_string(Count(trial, LinkVerdict::kKept)),
                                    std::to_string(Count(trial, LinkVerdict::kRedirect))});
  out += Tr("first key that found nothing: %1\n",
            {trial.firstEmptyKey.empty() ? std::string(Tr("none")) : trial.firstEmptyKey});
  return out + Tr("verdict: %1\n", {Conclusion(trial)});
}

// Builds the JSON by hand, with every string passed through JsonString. Unlike Report, it writes
// every field even for a block page.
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
    // The first element opens on a new line and each later one is preceded by a comma. The closing
    // bracket gets a line of its own only when the array is not empty.
    out += ConcatText(
        {i == 0 ? "\n" : ",\n", "    {\"alternative\": ", std::to_string(container.alternative),
         ", \"url\": ", JsonString(container.url), ", \"title\": ", JsonString(container.title),
         ", \"miss\": ", JsonString(container.miss), "}"});
  }
  out += trial.trace.containers.empty() ? "],\n  \"links\": [" : "\n  ],\n  \"links\": [";
  for (std::size_t i = 0; i < trial.links.size(); ++i) {
    const TriedLink& link = trial.links[i];
    // The container is written as index plus 1, so a link from no container (-1) reads as 0.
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

// Why a page file could not be read.
std::string PageFileWords(const FileCause& cause) {
  // The "64 MiB" wording matches kMostPageBytes, so a change to one needs the other.
  return cause.kind == FileCause::Kind::kTooLarge ? std::string(Tr("larger than 64 MiB"))
                                                  : FileCauseWords(cause);
}

// Why standard input could not be read: the system's own words.
std::string StandardInputWords(const FileCause& cause) {
  return cause.kind == FileCause::Kind::kTooLarge ? std::string(Tr("larger than 64 MiB"))
                                                  : std::string(std::strerror(cause.error));
}

// The page's bytes, or why they cannot be had.
bool ReadPage(const std::string& name, std::string& bytes, std::string& problem) {
  // A page named "-" is read from standard input, with the same byte cap as a file.
  FileBytes read = name == "-" ? ReadDescriptor(STDIN_FILENO, kMostPageBytes, StandardInputWords)
                               : ReadRegularFile(name, kMostPageBytes, PageFileWords);
  if (!read.problem.empty()) {
    problem = std::move(read.problem);
    return false;
  }
  bytes = std::move(read.bytes);
  return true;
}

// What the .info file beside a page that --save-pages kept says of it: the
// URL it came from (for relative links) and its charset.
struct SavedPageInfo {
  // The URL named by the .info file, or "" when there is none.
  std::string url;
  // The charset named by the .info file, or "" when there is none.
  std::string charset;
};

SavedPageInfo InfoBeside(const std::string& page) {
  SavedPageInfo info;
  // Only pages ending in ".html" have a .info file. "dir/p.html" looks for "dir/p.info".
  if (!page.ends_with(".html")) return info;
  const FileBytes file = ReadRegularFile(page.substr(0, page.size() - 5) + ".info", 64 * 1024);
  // The .info file must begin with "url: ". Otherwise, or if it cannot be read (cap 64 KiB), the
  // whole file is ignored.
  if (!file.problem.empty() || !file.bytes.starts_with("url: ")) return info;
  std::string_view rest = file.bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack '\n', and then all that remains is consumed. A later "url:" or
    // "charset:" line overrides an earlier one.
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
  // A definition that has problems is refused, and only its first problem is named.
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
  // The saved charset reaches TryDefinition as a Content-Type reply header, the way a fetched
  // page's charset would. Without a charset the headers stay empty.
  const Text headers =
      saved.charset.empty() ? Text() : Text("Content-Type: text/html; charset=" + saved.charset);
  const PageTrial trial =
      TryDefinition(*definition, settings, body, headers, call.address, saved.url);
  // The byte count shown is the size of the whole body read.
  result.out = call.json ? JsonReport(*definition, call, body.size(), trial)
                         : Report(*definition, call, body.size(), trial);
  result.exitCode = trial.page.blocked  ? kExitBlocked
                    : HasResults(trial) ? kExitResults
                                        : kExitNoResults;
  return result;
}

}  // namespace keldwick
