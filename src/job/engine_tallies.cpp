#include "job/engine_tallies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace keldwick {
namespace {

// The code point of the UTF-8 sequence at `at` and its length; nothing for a
// byte that does not start a well-formed sequence (overlong forms and
// surrogates included).
std::optional<std::pair<char32_t, std::size_t>> NextCodePoint(std::string_view text,
                                                              std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{code, length};
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto code = NextCodePoint(text, at);
    if (!code) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    const auto [c, length] = *code;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";  // line breaks to a script reading it
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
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
      {"addresses", "addresses", "地址"},     {"pages", "pages", "页面"},
      {"linksSeen", "seen", "找到"},          {"linksPassed", "passed", "通过"},
      {"linksAppended", "appended", "保存"},  {"skippedKnown", "known", "已有"},
      {"skippedPerHost", "per-host", "超限"}, {"failedPages", "failed", "失败"},
      {"unreadPages", "unread", "未读"},      {"blocks", "blocks", "拦截"},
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

std::string EntryTallyLines(const EngineTally& tally) {
  std::string out;
  for (const EntryTally& entry : tally.entries) {
    out += "via " + entry.entry + " (" + entry.proxy + "): requests " +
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
  cells.back().emplace_back("engine");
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
    if (!tally.failures.empty()) out += tally.name + " failed: " + FailureReasons(tally) + "\n";
  }
  // Through a pool: a line per engine and entry.
  for (const EngineTally& tally : engines) {
    const std::string lines = EntryTallyLines(tally);
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at) + 1;
      out += tally.name + " " + lines.substr(at, end - at);
      at = end;
    }
  }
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
  std::string line = tally.caption + "（" + tally.name + "）：" + std::to_string(tally.addresses) +
                     " 个地址，" + std::to_string(tally.pages) + " 页，找到 " +
                     std::to_string(tally.linksSeen) + " 条，通过 " +
                     std::to_string(tally.linksPassed) + " 条，保存 " +
                     std::to_string(tally.linksAppended) + " 条";
  const auto add = [&](std::int32_t count, const std::string& before, const std::string& after) {
    if (count > 0) line += "，" + before + std::to_string(count) + after;
  };
  add(tally.skippedKnown, "已有 ", " 条");
  add(tally.skippedPerHost, "超出每站上限 ", " 条");
  add(FailedPages(tally), "失败 ", " 页");
  add(tally.unreadPages, "未能读取 ", " 页");
  add(tally.blocks, "拦截 ", " 次");
  return line;
}

}  // namespace keldwick
