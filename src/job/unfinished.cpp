#include "job/unfinished.h"

#include <algorithm>
#include <string_view>

namespace keldwick {

void AddressTracker::SetInput(std::string_view input) {
  std::lock_guard lock(mutex_);
  lines_.clear();
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    if (!line.empty()) lines_.emplace_back(line);
  }
  current_ = 0;
  firstBlock_.reset();
  ended_ = false;
}

std::size_t AddressTracker::Find(std::string_view line, std::size_t from) const {
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i] == line) return i;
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
    const bool startsClear = at == 0 || !HostCharacter(text[at - 1]) || !HostCharacter(line[0]);
    const bool endsClear =
        end == text.size() || !HostCharacter(text[end]) || !HostCharacter(line.back());
    if (startsClear && endsClear) return true;
  }
  return false;
}

}  // namespace

void AddressTracker::SawProgress(std::string_view progress) {
  std::lock_guard lock(mutex_);
  // The first line from the current one on that the text names; when the
  // text names none the tracker stays where it is.
  for (std::size_t i = current_; i < lines_.size(); ++i) {
    if (NamesLine(progress, lines_[i])) {
      current_ = i;
      return;
    }
  }
}

void AddressTracker::SawEvents(const std::vector<JobEvent>& events) {
  std::lock_guard lock(mutex_);
  for (const JobEvent& event : events) {
    const std::size_t at = Find(event.address, current_);
    if (at == lines_.size()) continue;
    current_ = at;
    if (event.kind == JobEvent::Kind::kBlock && !firstBlock_) firstBlock_ = at;
  }
}

std::vector<std::string> AddressTracker::From(std::size_t index) const {
  return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(index, lines_.size())),
          lines_.end()};
}

void AddressTracker::SawEnd() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void AddressTracker::SawOutcome(const std::vector<std::string>& remaining) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  remaining_.emplace();
  for (const std::string& line : remaining) {
    if (!line.empty()) remaining_->push_back(line);
  }
}

void AddressTracker::SawOutcome(const std::vector<std::string>& remaining,
                                const std::vector<UnfinishedAddress>& left) {
  SawOutcome(remaining);
  std::lock_guard lock(mutex_);
  left_ = left;
}

void AddressTracker::SetResumed(std::vector<UnfinishedAddress> resumed) {
  std::lock_guard lock(mutex_);
  resumed_ = std::move(resumed);
}

std::vector<UnfinishedAddress> AddressTracker::CutShortAddresses() const {
  std::vector<UnfinishedAddress> addresses;
  for (std::string& line : CutShort()) addresses.push_back({std::move(line), {}});
  std::lock_guard lock(mutex_);
  // What the job named wins over what it was given; each record serves once.
  for (const std::vector<UnfinishedAddress>* known : {&left_, &resumed_}) {
    std::vector<bool> used(known->size(), false);
    for (UnfinishedAddress& address : addresses) {
      if (!address.done.empty()) continue;
      for (std::size_t i = 0; i < known->size(); ++i) {
        if (used[i] || (*known)[i].address != address.address) continue;
        used[i] = true;
        address.done = (*known)[i].done;
        break;
      }
    }
  }
  return addresses;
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

std::string WriteUnfinished(const std::string& path, const std::vector<std::string>& lines,
                            SpecialTarget special, FileWords words) {
  std::vector<UnfinishedAddress> addresses;
  for (const std::string& line : lines) addresses.push_back({line, {}});
  return ReplaceWholeFile(path, UnfinishedText(addresses), special, words);
}

std::string WriteUnfinishedAddresses(const std::string& path,
                                     const std::vector<UnfinishedAddress>& addresses,
                                     SpecialTarget special, FileWords words) {
  return ReplaceWholeFile(path, UnfinishedText(addresses), special, words);
}

namespace {

// In the form with records, an address that starts with a tab would read
// back as a record and one that starts with a backslash as an escaped
// address: each gets a backslash before it.
bool NeedsEscape(std::string_view address) {
  return address.starts_with('\t') || address.starts_with('\\');
}

}  // namespace

std::string UnfinishedText(const std::vector<UnfinishedAddress>& addresses) {
  // A plain list reads every line as an address, but only while its first
  // line is not the header; else, and for any finished walk, the form with
  // records, which escapes what could be taken for something else.
  const bool records = std::any_of(addresses.begin(), addresses.end(),
                                   [](const UnfinishedAddress& a) { return !a.done.empty(); }) ||
                       (!addresses.empty() && RecordsFinishedWalks(addresses.front().address));
  std::string text = records ? std::string(kUnfinishedHeader) + '\n' : std::string();
  for (const UnfinishedAddress& address : addresses) {
    if (records && NeedsEscape(address.address)) text += '\\';
    text += address.address + '\n';
    for (const auto& [engine, query] : address.done) text += '\t' + engine + '\t' + query + '\n';
  }
  return text;
}

bool RecordsFinishedWalks(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text == kUnfinishedHeader;
}

std::vector<UnfinishedAddress> ParseUnfinishedAddresses(std::string_view text) {
  const bool records = RecordsFinishedWalks(text);
  std::vector<UnfinishedAddress> addresses;
  for (bool first = true; !text.empty(); first = false) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || (records && first)) continue;
    if (records && line.front() == '\t') {
      // A finished walk of the address above; one before any address, or
      // without its second tab, is left out.
      const std::size_t tab = line.find('\t', 1);
      if (!addresses.empty() && tab != std::string_view::npos) {
        addresses.back().done.emplace_back(line.substr(1, tab - 1), line.substr(tab + 1));
      }
      continue;
    }
    // Written with a backslash before it: an address that starts with a tab
    // or a backslash.
    if (records && line.front() == '\\') line.remove_prefix(1);
    addresses.push_back({std::string(line), {}});
  }
  return addresses;
}

std::vector<std::string> ParseUnfinished(std::string_view text) {
  std::vector<std::string> lines;
  for (UnfinishedAddress& address : ParseUnfinishedAddresses(text)) {
    lines.push_back(std::move(address.address));
  }
  return lines;
}

std::vector<std::string> ReadUnfinished(const std::string& path) {
  return ParseUnfinished(ReadRegularFile(path, kUnfinishedLimit).bytes);
}

}  // namespace keldwick
