/*
 * AddressTracker holds the job's input addresses and follows the job through its progress texts
 * and events. It remembers the current line and the first line where a block was recorded.
 * CutShort and AfterEnd turn this into the addresses still to do, unless SawOutcome supplied the
 * remaining list, which then takes precedence. One mutex guards all of this state; Find and From
 * take no lock and are called from methods that hold it. The free functions write such a list with
 * LF endings and read it back, dropping CRs and empty lines.
 */
#include "collect/unfinished.h"

#include <algorithm>
#include <string_view>

#include "text/codepage.h"

namespace keldwick {

void AddressTracker::SetInput(const Text& inputGbk) {
  std::lock_guard lock(mutex_);
  lines_.clear();
  std::string_view rest = inputGbk;
  while (!rest.empty()) {
    // Lines are split at CR LF only, and empty lines are dropped, so indices count only non-empty
    // lines.
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    if (!line.empty()) lines_.emplace_back(line);
  }
  current_ = 0;
  firstBlock_.reset();
  ended_ = false;
}

std::size_t AddressTracker::Find(const Text& lineGbk, std::size_t from) const {
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i] == lineGbk) return i;
  }
  return lines_.size();
}

namespace {

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Whether `text` names `line` as a whole: not as part of a longer host name
// ("a.cn" in "b.a.cn" or "a.cn.net").
bool NamesLine(std::string_view text, std::string_view line) {
  for (std::size_t at = text.find(line); at != std::string_view::npos;
       at = text.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    // A side needs a check only when the line's own edge is a host character. "a.cn" inside
    // "b.a.cn" fails because '.' comes before it; inside "see a.cn now" it passes.
    const bool startsClear = at == 0 || !HostCharacter(text[at - 1]) || !HostCharacter(line[0]);
    const bool endsClear =
        end == text.size() || !HostCharacter(text[end]) || !HostCharacter(line.back());
    if (startsClear && endsClear) return true;
  }
  return false;
}

}  // namespace

void AddressTracker::SawProgress(const Text& progressGbk) {
  std::lock_guard lock(mutex_);
  // The first line from the current one on that the text names; when the
  // text names none the tracker stays where it is.
  for (std::size_t i = current_; i < lines_.size(); ++i) {
    if (NamesLine(progressGbk, lines_[i])) {
      current_ = i;
      return;
    }
  }
}

void AddressTracker::SawEvents(const std::vector<JobEvent>& events) {
  std::lock_guard lock(mutex_);
  for (const JobEvent& event : events) {
    // Event addresses are UTF-8 and are converted to compare with the GBK lines; an address not
    // found at or after current_ is skipped.
    const std::size_t at = Find(Utf8ToGbk(event.address), current_);
    if (at == lines_.size()) continue;
    current_ = at;
    if (event.kind == JobEvent::Kind::kBlock && !firstBlock_) firstBlock_ = at;
  }
}

std::vector<std::string> AddressTracker::From(std::size_t index) const {
  std::vector<std::string> lines;
  for (std::size_t i = index; i < lines_.size(); ++i) lines.push_back(GbkToUtf8(lines_[i]));
  return lines;
}

void AddressTracker::SawEnd() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void AddressTracker::SawOutcome(const TextList& remainingGbk) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  remaining_.emplace();
  for (const Text& line : remainingGbk) {
    if (!line.empty()) remaining_->push_back(GbkToUtf8(line));
  }
}

std::vector<std::string> AddressTracker::CutShort() const {
  std::lock_guard lock(mutex_);
  if (remaining_) return *remaining_;
  if (ended_) return firstBlock_ ? From(*firstBlock_) : std::vector<std::string>{};
  return From(firstBlock_ ? std::min(*firstBlock_, current_) : current_);
}

std::vector<std::string> AddressTracker::AfterEnd() const {
  std::lock_guard lock(mutex_);
  if (remaining_) return *remaining_;
  return firstBlock_ ? From(*firstBlock_) : std::vector<std::string>{};
}

bool AddressTracker::Blocked() const {
  std::lock_guard lock(mutex_);
  return firstBlock_.has_value() || (remaining_ && !remaining_->empty());
}

FileStatus WriteUnfinished(const std::string& path, const std::vector<std::string>& lines,
                           SpecialTarget special) {
  std::string text;
  // Every line, the last one too, ends in LF; ParseUnfinished accepts LF or CR LF.
  for (const std::string& line : lines) text += line + '\n';
  return ReplaceWholeFile(path, text, special);
}

std::vector<std::string> ParseUnfinished(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> ReadUnfinished(const std::string& path) {
  return ParseUnfinished(ReadRegularFile(path, kUnfinishedLimit).bytes);
}

}  // namespace keldwick
