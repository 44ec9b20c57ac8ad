#include "settings/ini_file.h"

#include <vector>

namespace keldwick {
namespace {

// One line of the file: where it starts and ends in the text (the line break
// not included), and the section it belongs to.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string section;
  bool header = false;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::string section;
  std::size_t begin = 0;
  // A byte-order mark belongs to no line: it is left where it is.
  if (text.starts_with("\xEF\xBB\xBF")) begin = 3;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view content = TrimIniBlanks(text.substr(begin, end - begin));
    Line line{begin, end, section, false};
    if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
      section = std::string(TrimIniBlanks(content.substr(1, content.size() - 2)));
      line.section = section;
      line.header = true;
    }
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// Returns where the value of a `name = value` line starts, or npos when the
// line sets something else.
std::size_t ValueStart(std::string_view text, const Line& line, std::string_view name) {
  if (line.header) return std::string_view::npos;
  const std::string_view raw = text.substr(line.begin, line.end - line.begin);
  const std::string_view content = TrimIniBlanks(raw);
  if (content.empty() || IsIniComment(content)) return std::string_view::npos;
  const std::size_t equals = raw.find('=');
  if (equals == std::string_view::npos || TrimIniBlanks(raw.substr(0, equals)) != name) {
    return std::string_view::npos;
  }
  return line.begin + equals + 1;
}

std::string OneLine(std::string_view value) {
  std::string clean(TrimIniBlanks(value));
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return clean;
}

}  // namespace

std::string_view TrimIniBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsIniComment(std::string_view trimmedLine) {
  return !trimmedLine.empty() && (trimmedLine.front() == '#' || trimmedLine.front() == ';');
}

std::optional<bool> ParseIniSwitch(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view name) {
  std::optional<std::string> found;
  for (const Line& line : SplitLines(text)) {
    if (line.section != section) continue;
    const std::size_t start = ValueStart(text, line, name);
    if (start != std::string_view::npos) {
      found = std::string(TrimIniBlanks(text.substr(start, line.end - start)));
    }
  }
  return found;
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view name,
                        std::string_view value) {
  const std::string clean = OneLine(value);
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view lineBreak = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  // The last line that sets the name: its value is replaced, up to a
  // carriage return that ends the line.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->section != section) continue;
    const std::size_t start = ValueStart(text, *it, name);
    if (start == std::string_view::npos) continue;
    std::size_t end = it->end;
    if (end > start && text[end - 1] == '\r') --end;
    const bool spaced = start < end && (text[start] == ' ' || text[start] == '\t');
    return std::string(text.substr(0, start)) + (spaced ? " " : "") + clean +
           std::string(text.substr(end));
  }

  const std::string added = std::string(name) + " = " + clean;
  // After the section's last line that is not blank (its header at least);
  // the part before the first header may have no line at all.
  std::optional<std::size_t> after;
  for (const Line& line : lines) {
    if (line.section != section || (section.empty() && line.header)) continue;
    if (!TrimIniBlanks(text.substr(line.begin, line.end - line.begin)).empty()) after = line.end;
  }
  if (after) {
    if (*after == text.size()) {
      return std::string(text) + std::string(lineBreak) + added + std::string(lineBreak);
    }
    // `*after` is the line's '\n'; a CR before it stays with that line.
    const std::size_t insertAt = *after + 1;
    return std::string(text.substr(0, insertAt)) + added + std::string(lineBreak) +
           std::string(text.substr(insertAt));
  }
  if (section.empty()) {
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return std::string(text.substr(0, bom)) + added + std::string(lineBreak) +
           std::string(text.substr(bom));
  }
  std::string result(text);
  if (!result.empty() && result.back() != '\n') result += lineBreak;
  if (!result.empty()) result += lineBreak;
  return result + "[" + std::string(section) + "]" + std::string(lineBreak) + added +
         std::string(lineBreak);
}

}  // namespace keldwick
