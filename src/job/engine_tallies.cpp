#include "job/engine_tallies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "i18n/i18n.h"
#include "text/json_text.h"

namespace keldwick {
namespace {

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::string PaddedLeft(std::string_view text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return std::string(width > shown ? width - shown : 0, ' ') + std::string(text);
}

std::string PaddedRight(std::string_view text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return std::string(text) + std::string(width > shown ? width - shown : 0, ' ');
}

}  // namespace

const std::vector<TallyColumn>& TallyColumns() {
  static const std::vector<TallyColumn> columns = {
      {"addresses", Tr("addresses"), Tr("Addresses")},
      {"pages", Tr("pages"), Tr("Pages")},
      {"linksSeen", Tr("seen"), Tr("Found")},
      {"linksPassed", Tr("passed"), Tr("Passed")},
      {"linksAppended", Tr("appended"), Tr("Saved")},
      {"skippedKnown", Tr("known"), Tr("Known")},
      {"skippedPerHost", Tr("per-host"), Tr("Over limit")},
      {"failedPages", Tr("failed"), Tr("Failed")},
      {"unreadPages", Tr("unread"), Tr("Unread")},
      {"blocks", Tr("blocks"), Tr("Blocks")},
  };
  return columns;
}

std::int32_t TallyValue(const EngineTally& tally, std::size_t column) {
  switch (column) {
    case 0:
      return tally.addresses;
    case 1:
      return tally.pages;
    case 2:
      return tally.linksSeen;
    case 3:
      return tally.linksPassed;
    case 4:
      return tally.linksAppended;
    case 5:
      return tally.skippedKnown;
    case 6:
      return tally.skippedPerHost;
    case 7:
      return FailedPages(tally);
    case 8:
      return tally.unreadPages;
    case 9:
      return tally.blocks;
    default:
      return 0;
  }
}

std::int32_t FailedPages(const EngineTally& tally) {
  std::int32_t failed = 0;
  for (const auto& [reason, count] : tally.failures) failed += count;
  return failed;
}

std::string FailureReasons(const EngineTally& tally) {
  std::string out;
  for (const auto& [reason, count] : tally.failures) {
    if (!out.empty()) out += ", ";
    out += reason + " " + std::to_string(count);
  }
  return out;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto code = NextCodePoint(utf8, at);
    if (!code) {
      ++width;
      ++at;
      continue;
    }
    width += IsWide(code->first) ? 2 : 1;
    at += code->second;
  }
  return width;
}

std::string EntryTallyLines(const EngineTally& tally, std::string_view prefix) {
  std::string out;
  for (const EntryTally& entry : tally.entries) {
    out += std::string(prefix) + "via " + entry.entry + " (" + entry.proxy + "): requests " +
           std::to_string(entry.requests) + ", pages " + std::to_string(entry.pages) + ", blocks " +
           std::to_string(entry.blocks) + ", failures " + std::to_string(entry.failures) +
           ", benched " + std::to_string(std::llround(entry.benchedSeconds)) + " s";
    if (!entry.dropped.empty()) out += ", dropped: " + entry.dropped;
    out += "\n";
  }
  return out;
}

std::string TallyTable(const std::vector<EngineTally>& engines) {
  if (engines.empty()) return "";
  const std::vector<TallyColumn>& columns = TallyColumns();
  std::vector<std::vector<std::string>> cells;  // heading row first
  cells.emplace_back();
  cells.back().emplace_back(Tr("engine"));
  for (const TallyColumn& column : columns) cells.back().emplace_back(column.heading);
  for (const EngineTally& tally : engines) {
    cells.emplace_back();
    cells.back().push_back(tally.name);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      cells.back().push_back(std::to_string(TallyValue(tally, c)));
    }
  }
  std::vector<std::size_t> widths(columns.size() + 1, 0);
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  }
  std::string out;
  for (const auto& row : cells) {
    std::string line = PaddedRight(row[0], widths[0]);
    for (std::size_t c = 1; c < row.size(); ++c) line += "  " + PaddedLeft(row[c], widths[c]);
    out += line + "\n";
  }
  for (const EngineTally& tally : engines) {
    if (!tally.failures.empty()) {
      out += Tr("%1 failed: %2", {tally.name, FailureReasons(tally)}) + "\n";
    }
  }
  // Through a pool: a line per engine and entry.
  for (const EngineTally& tally : engines) out += EntryTallyLines(tally, tally.name + " ");
  return out;
}

std::string TalliesJson(const std::vector<EngineTally>& engines, bool stopped) {
  const std::vector<TallyColumn>& columns = TallyColumns();
  std::string out = "{\n  \"stopped\": ";
  out += stopped ? "true" : "false";
  out += ",\n  \"engines\": [";
  for (std::size_t e = 0; e < engines.size(); ++e) {
    const EngineTally& tally = engines[e];
    out += e == 0 ? "\n" : ",\n";
    out += "    {\n      \"name\": " + JsonString(tally.name) +
           ",\n      \"caption\": " + JsonString(tally.caption);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      out += ",\n      \"" + std::string(columns[c].key) +
             "\": " + std::to_string(TallyValue(tally, c));
    }
    out += ",\n      \"failures\": [";
    for (std::size_t f = 0; f < tally.failures.size(); ++f) {
      out += f == 0 ? "" : ", ";
      out += "{\"reason\": " + JsonString(tally.failures[f].first) +
             ", \"count\": " + std::to_string(tally.failures[f].second) + "}";
    }
    out += "]";
    if (!tally.entries.empty()) {
      out += ",\n      \"entries\": [";
      for (std::size_t i = 0; i < tally.entries.size(); ++i) {
        const EntryTally& entry = tally.entries[i];
        char benched[32];
        std::snprintf(benched, sizeof benched, "%.1f", entry.benchedSeconds);
        out += i == 0 ? "\n" : ",\n";
        out += "        {\"entry\": " + JsonString(entry.entry) +
               ", \"proxy\": " + JsonString(entry.proxy) +
               ", \"requests\": " + std::to_string(entry.requests) +
               ", \"pages\": " + std::to_string(entry.pages) +
               ", \"blocks\": " + std::to_string(entry.blocks) +
               ", \"failures\": " + std::to_string(entry.failures) +
               ", \"benchedSeconds\": " + benched + ", \"dropped\": " + JsonString(entry.dropped) +
               "}";
      }
      out += "\n      ]";
    }
    out += "\n    }";
  }
  out += engines.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string TallyLine(const EngineTally& tally) {
  std::string line = Tr("%1 (%2): %3 addresses, %4 pages, %5 found, %6 passed, %7 saved",
                        {tally.caption, tally.name, std::to_string(tally.addresses),
                         std::to_string(tally.pages), std::to_string(tally.linksSeen),
                         std::to_string(tally.linksPassed), std::to_string(tally.linksAppended)});
  const auto add = [&](std::int32_t count, const char* part) {
    if (count > 0) line += Tr(part, {std::to_string(count)});
  };
  add(tally.skippedKnown, TrNoop(", %1 known"));
  add(tally.skippedPerHost, TrNoop(", %1 over the per-site limit"));
  add(FailedPages(tally), TrNoop(", %1 pages failed"));
  add(tally.unreadPages, TrNoop(", %1 pages not read"));
  add(tally.blocks, TrNoop(", %1 blocks"));
  return line;
}

std::string TimeLeftWords(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::max(0.0, seconds) + 0.5);
  if (whole < 60) return Tr("about %1 s", {std::to_string(whole)});
  if (whole < 3600) {
    return Tr("about %1 min %2 s", {std::to_string(whole / 60), std::to_string(whole % 60)});
  }
  return Tr("about %1 h %2 min", {std::to_string(whole / 3600), std::to_string(whole / 60 % 60)});
}

std::string StandingText(std::int32_t done, std::int32_t total, std::int64_t links,
                         double secondsLeft, std::string_view caption, std::int32_t page) {
  std::string text = Tr("%1 / %2 addresses, %3 links saved",
                        {std::to_string(done), std::to_string(total), std::to_string(links)});
  if (secondsLeft >= 0 && done < total) {
    text += Tr(", time left %1", {TimeLeftWords(secondsLeft)});
  }
  if (page > 0) text += Tr(", %1 page %2", {caption, std::to_string(page)});
  return text;
}

}  // namespace keldwick
