// Result pages kept on disk as a walk read them, so that a page a definition
// no longer reads can be looked at and tried again (keldwick-cli
// --try-engine) without asking the engine.
//
// Each page is ENGINE-ADDRESS-PAGE.html, its bytes as they arrived after
// decompression, beside ENGINE-ADDRESS-PAGE.info: "url: ", "time: " (UTC),
// "status: " and "charset: " lines. A folder keeps at most its limit of
// pages, the oldest removed first; only pages with such an .info file count
// and are ever removed, so other files in the folder are left alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// One page as a walk read it. Texts are UTF-8.
struct KeptPage {
  std::string engine;
  std::string address;
  std::int32_t page = 1;
  std::string url;
  std::int32_t status = 0;
  std::string charset;  // as the page was read: "gbk" or "utf-8"
  std::string_view body;
};

// Returns `text` as a part of a file name: no '/', no "..", no control
// bytes, no leading '.', at most 80 bytes of whole UTF-8 characters; "_"
// for what is left out; never empty.
std::string SafeNamePart(std::string_view text);

class PageKeeper {
 public:
  // Pages go into `folder` (none when empty), at most `most` of them; pages
  // that could not be read go into `unreadFolder` (none when empty), at most
  // kMostUnreadPages. Folders are made when the first page comes.
  PageKeeper(std::string folder, std::int32_t most, std::string unreadFolder);

  static constexpr std::int32_t kMostUnreadPages = 20;

  // Keeps `page` in the folder, or when `unread` in the folder of unread
  // pages; returns the page's file, "" when it was not kept. Safe from
  // several walks at once.
  std::string Keep(const KeptPage& page, bool unread);

  // The folder of unread pages once a page went there, else "".
  std::string UnreadFolderUsed() const;
  // Why pages could not be kept, each reason once, since the last call.
  std::vector<std::string> TakeProblems();

  // The unix time of a page; replaceable by tests.
  std::time_t (*clock)(std::time_t*) = std::time;

 private:
  struct Folder {
    std::string path;
    std::int32_t most = 0;
    bool listed = false;
    std::vector<std::string> kept;  // stems, oldest first
    std::set<std::string> named;    // stems written by this keeper
  };
  std::string KeepIn(Folder& folder, const KeptPage& page);
  void Problem(std::string text);

  mutable std::mutex mutex_;
  Folder pages_;
  Folder unread_;
  bool unreadUsed_ = false;
  std::set<std::string> said_;
  std::vector<std::string> problems_;
};

}  // namespace keldwick
