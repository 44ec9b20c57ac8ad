/*
 * Writes result pages as pairs of files, PAGE.html and PAGE.info, into a capped folder or a second
 * capped folder for unread pages. The first time a folder is used, the code makes its path and
 * lists the pairs that earlier jobs left there. It then orders those pairs oldest first, so each
 * new page joins the end of one list, and the oldest pair is unlinked once that list passes the
 * folder's limit. Keep takes the mutex, and KeepIn and Problem expect it to be held. Failures
 * become problem texts, each kept once, which TakeProblems hands over.
 */
#include "engines/page_keeper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "text/whole_file.h"

namespace keldwick {
namespace {

constexpr std::size_t kMostNameBytes = 80;
constexpr std::string_view kInfo = ".info";
constexpr std::string_view kPage = ".html";

// Reads at most 64 KiB of the file. A file that cannot be read, or that does not start with "url:
// ", is neither counted nor ever removed.
bool KeptByUs(const std::string& infoPath) {
  const FileBytes info = ReadRegularFile(infoPath, 64 * 1024);
  return info.problem.empty() && info.bytes.starts_with("url: ");
}

// Makes `path` and the folders above it; false with errno when it cannot.
bool MakeFolders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  // Makes the parent folder first. The check slash > 0 stops the recursion at the root, so "/a/b"
  // recurses to "/a", and "/a" does not recurse.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
    return false;
  }
  // EEXIST counts as success, as when the folder appears between the stat and the mkdir.
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string UtcTime(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string SafeNamePart(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    // A lead byte from 0xC0 to 0xDF starts 2 bytes, one from 0xE0 to 0xEF starts 3, and one from
    // 0xF0 up starts 4. A lone continuation byte counts as 1.
    if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (at + length > text.size()) length = text.size() - at;
    // Stops before any character that would pass 80 bytes. With 79 bytes out and a 3-byte
    // character next, the part ends at 79 bytes.
    if (out.size() + length > kMostNameBytes) break;
    const bool plain =
        c >= 0x80 || (c > 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':' && c != '*' &&
                      c != '?' && c != '"' && c != '<' && c != '>' && c != '|');
    // A dot at the start, or one after another dot, becomes '_'. For example, "a..b" gives "a._b".
    const bool dots = c == '.' && (out.empty() || out.back() == '.');
    if (!plain || dots) {
      out += '_';
      ++at;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out.empty() ? "_" : out;
}

PageKeeper::PageKeeper(std::string folder, std::int32_t most, std::string unreadFolder) {
  pages_.path = std::move(folder);
  pages_.most = most;
  unread_.path = std::move(unreadFolder);
  unread_.most = kMostUnreadPages;
}

std::string PageKeeper::Keep(const KeptPage& page, bool unread) {
  std::lock_guard lock(mutex_);
  Folder& folder = unread ? unread_ : pages_;
  // With no path or a limit of zero or less, nothing is written and no problem is recorded.
  if (folder.path.empty() || folder.most <= 0) return "";
  std::string kept = KeepIn(folder, page);
  if (!kept.empty() && unread) unreadUsed_ = true;
  return kept;
}

std::string PageKeeper::KeepIn(Folder& folder, const KeptPage& page) {
  // listed is set only after the folders exist. If they cannot be made, the next page tries again.
  if (!folder.listed) {
    if (!MakeFolders(folder.path)) {
      Problem(folder.path + ": " + std::strerror(errno));
      return "";
    }
    folder.listed = true;
    // The pages of earlier jobs, oldest first, count towards the limit.
    std::vector<std::pair<std::timespec, std::string>> found;
    // If the folder cannot be opened, it counts as empty.
    if (DIR* directory = ::opendir(folder.path.c_str())) {
      while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (!name.ends_with(kInfo)) continue;
        const std::string stem = name.substr(0, name.size() - kInfo.size());
        struct stat st {};
        // A stem counts only when its .html exists, and that file's modification time places it in
        // the order.
        if (::stat((folder.path + "/" + stem + std::string(kPage)).c_str(), &st) != 0) continue;
        if (!KeptByUs(folder.path + "/" + name)) continue;
        found.emplace_back(st.st_mtim, stem);
      }
      ::closedir(directory);
    }
    // Equal times fall back to the stem, so the order is the same on every run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
      if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
      return a.second < b.second;
    });
    for (auto& [time, stem] : found) folder.kept.push_back(std::move(stem));
  }
  // Engine "e", address "a.cn" and page 3 give "e-a.cn-3".
  const std::string base = SafeNamePart(page.engine) + "-" + SafeNamePart(page.address) + "-" +
                           std::to_string(page.page);
  // Another query of the same address reads a page of the same number.
  std::string stem = base;
  // named holds only stems written by this keeper. A second "e-a.cn-3" in one run becomes
  // "e-a.cn-3-2", while a stem left by an earlier job is overwritten.
  for (int n = 2; folder.named.contains(stem); ++n) stem = base + "-" + std::to_string(n);
  folder.named.insert(stem);
  const std::string path = folder.path + "/" + stem;
  const std::string info = "url: " + page.url + "\ntime: " + UtcTime(clock(nullptr)) +
                           "\nstatus: " + std::to_string(page.status) +
                           "\ncharset: " + page.charset + "\n";
  // The .info is written only once the page has been written.
  std::string problem =
      ReplaceWholeFile(path + std::string(kPage), page.body, SpecialTarget::kRefuse);
  if (problem.empty())
    problem = ReplaceWholeFile(path + std::string(kInfo), info, SpecialTarget::kRefuse);
  if (!problem.empty()) {
    Problem(path + std::string(kPage) + ": " + problem);
    return "";
  }
  // Moves a rewritten stem to the newest end, so no stem is counted twice.
  std::erase(folder.kept, stem);
  folder.kept.push_back(stem);
  // The cast is sound because Keep refuses a limit of zero or less. Unlink results are not
  // checked.
  while (folder.kept.size() > static_cast<std::size_t>(folder.most)) {
    const std::string oldest = folder.path + "/" + folder.kept.front();
    ::unlink((oldest + std::string(kPage)).c_str());
    ::unlink((oldest + std::string(kInfo)).c_str());
    folder.kept.erase(folder.kept.begin());
  }
  return path + std::string(kPage);
}

void PageKeeper::Problem(std::string text) {
  // said_ is never emptied, so a reason is reported at most once for the whole life of the keeper,
  // even across calls to TakeProblems.
  if (said_.insert(text).second) problems_.push_back(std::move(text));
}

std::string PageKeeper::UnreadFolderUsed() const {
  std::lock_guard lock(mutex_);
  return unreadUsed_ ? unread_.path : std::string();
}

std::vector<std::string> PageKeeper::TakeProblems() {
  std::lock_guard lock(mutex_);
  return std::exchange(problems_, {});
}

}  // namespace keldwick
