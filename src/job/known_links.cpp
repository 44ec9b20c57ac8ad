/*
 * Keeps the link lines already in the output file, and each link kept during the job, in one
 * open-addressing hash table. Each 64-bit slot packs a tag from the hash's high bits above a
 * 40-bit offset plus one into the file's text or the added text, so a slot of 0 is empty. Load
 * reads the file once and indexes its distinct lines, counting hosts when asked. SiftLinks then
 * checks each found link against the table, and Add and NoteHost record the kept ones so later
 * walks skip them too.
 */
#include "job/known_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "http/url.h"
#include "i18n/i18n.h"

namespace keldwick {
namespace {

constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

std::uint64_t Hash(std::string_view link) { return std::hash<std::string_view>{}(link); }

// Keeps only the hash's bits above the offset, so a slot's tag can be compared before its line is
// read from a buffer.
std::uint64_t Tag(std::uint64_t hash) { return (hash >> kOffsetBits) << kOffsetBits; }

// `line` without its line break: a final LF and a CR before it (a CR alone
// ends a last line cut short within its break).
std::string_view WithoutBreak(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string_view KnownLinks::Entry(std::uint64_t slot) const {
  // Offsets past the file's text count on into added_, the same split Add uses when it stores
  // file_.size() + added_.size() + 1.
  std::size_t start = (slot & kOffsetMask) - 1;
  std::string_view buffer = file_;
  if (start >= file_.size()) {
    start -= file_.size();
    buffer = added_;
  }
  const std::string_view rest = buffer.substr(start);
  return WithoutBreak(rest.substr(0, rest.find('\n')));
}

std::size_t KnownLinks::Find(std::string_view link, std::uint64_t hash) const {
  // Linear probing over a power-of-two table; returns the slot holding `link` or the first empty
  // one, and the table always keeps an empty slot, so the loop ends.
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = Tag(hash);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0 || ((slot & ~kOffsetMask) == tag && Entry(slot) == link)) return at;
  }
}

void KnownLinks::Resize(std::size_t slots) {
  // Rehashes every entry from its text, since a slot keeps only the hash's tag, not the low bits
  // that chose its place.
  std::vector<std::uint64_t> old(std::bit_ceil(slots), 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = Hash(Entry(slot)) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

bool KnownLinks::Contains(const GbkText& stored) const {
  const std::string_view link = stored.Bytes();
  if (slots_.empty()) return false;
  return slots_[Find(link, Hash(link))] != 0;
}

bool KnownLinks::Add(const GbkText& stored) {
  const std::string_view link = stored.Bytes();
  // Grows before an insert would pass three quarters full: adding a 49th link to 64 slots doubles
  // them to 128.
  if ((count_ + 1) * 4 > slots_.size() * 3) Resize(std::max<std::size_t>(64, slots_.size() * 2));
  const std::uint64_t hash = Hash(link);
  const std::size_t at = Find(link, hash);
  if (slots_[at] != 0) return false;
  slots_[at] = Tag(hash) | (file_.size() + added_.size() + 1);
  added_.append(link);
  added_ += '\n';
  ++count_;
  return true;
}

std::int32_t KnownLinks::HostCount(const std::string& host) const {
  const auto found = hosts_.find(host);
  return found == hosts_.end() ? 0 : found->second;
}

std::string KnownLinks::Load(const std::string& path, bool countHosts) {
  // Non-blocking, so that a FIFO in its place cannot hold the job.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A missing file means nothing is known yet, not a problem; other open errors are returned for
  // the notice.
  if (fd < 0) return errno == ENOENT ? "" : ErrorText(errno);
  struct stat st {};
  // A pipe or device in the file's place loads nothing and reports no problem.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  // Read in pieces straight into one buffer sized by the file; lines that
  // another job appends meanwhile are read too. Not the shared whole-file
  // reader: an output file of many GiB would pass through its small buffer
  // into a string that grows by doubling, up to twice the file in memory.
  file_.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t size = 0;
  for (;;) {
    // The extra byte in the buffer's size lets a file that did not grow reach end of file without
    // a doubling.
    if (size == file_.size()) file_.resize(file_.size() * 2);
    const ssize_t got =
        read(fd, file_.data() + size, std::min<std::size_t>(file_.size() - size, 1 << 20));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      file_.clear();
      file_.shrink_to_fit();
      return ErrorText(error);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  file_.resize(size);
  // Checked against half of the 40-bit offset range, the 512 GiB of the message.
  if (size > kOffsetMask / 2) {
    file_.clear();
    file_.shrink_to_fit();
    return std::string(Tr("larger than 512 GiB"));
  }

  std::size_t lines = 0;
  for (const char* at = file_.data();
       (at = static_cast<const char*>(std::memchr(at, '\n', file_.data() + size - at))) != nullptr;
       ++at) {
    ++lines;
  }
  // Sized for the breaks counted plus an unterminated last line at under three quarters full: 300
  // breaks ask for 402 slots, rounded up to 512.
  Resize((lines + 1) * 4 / 3 + 1);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t start = 0; start < size;) {
    const std::size_t end = file_.find('\n', start);
    const std::size_t next = end == std::string::npos ? size : end + 1;
    const std::string_view line = WithoutBreak(std::string_view(file_).substr(start, next - start));
    const std::uint64_t hash = Hash(line);
    const std::uint64_t tag = Tag(hash);
    std::size_t at = hash & mask;
    bool known = false;
    // A line repeated in the file is neither stored again nor counted again under its host.
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      if ((slots_[at] & ~kOffsetMask) == tag && Entry(slots_[at]) == line) {
        known = true;
        break;
      }
    }
    if (!known) {
      // start + 1 keeps a line at offset 0 apart from an empty slot.
      slots_[at] = tag | (start + 1);
      ++count_;
      if (countHosts) NoteHost(SiteHost(line));
    }
    start = next;
  }
  return "";
}

std::vector<FoundLink> SiftLinks(std::vector<FoundLink> found, const SiftRules& rules,
                                 KnownLinks& known, EngineTally& tally) {
  // With neither rule on, every link passes untouched.
  if (!rules.skipKnown && rules.perHost <= 0) return found;
  std::vector<FoundLink> kept;
  for (FoundLink& link : found) {
    const GbkText stored = Utf8ToGbk(link.url);
    if (rules.skipKnown && known.Contains(stored)) {
      ++tally.skippedKnown;
      continue;
    }
    // A link without a host name is not counted under any.
    const std::string host = rules.perHost > 0 ? SiteHost(stored.Bytes()) : std::string();
    if (!host.empty() && known.HostCount(host) >= rules.perHost) {
      ++tally.skippedPerHost;
      continue;
    }
    // Only links that pass are recorded, so a link found twice in the job is appended once and
    // counted once under its host; with perHost 2, a host's third link is skipped.
    if (rules.skipKnown) known.Add(stored);
    if (!host.empty()) known.NoteHost(host);
    kept.push_back(std::move(link));
  }
  return kept;
}

}  // namespace keldwick
