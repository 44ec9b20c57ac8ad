#include "text/files.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "text/handle_table.h"

namespace keldwick {
namespace detail {

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UniqueFd::Close() {
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

class HandleTable {
 public:
  FileNumber Add(OpenObject object) {
    auto shared = std::make_shared<OpenObject>(std::move(object));
    const std::lock_guard lock(mutex_);
    // Handles are not reused until the counter wraps, so a stale handle
    // stays invalid instead of reaching somebody else's file.
    do {
      next_ = next_ == std::numeric_limits<FileNumber>::max() ? 1 : next_ + 1;
    } while (objects_.contains(next_));
    objects_.emplace(next_, std::move(shared));
    return next_;
  }

  std::shared_ptr<OpenObject> Find(FileNumber f) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(f);
    return it == objects_.end() ? nullptr : it->second;
  }

  void Remove(FileNumber f) {
    std::shared_ptr<OpenObject> object;  // released after the lock
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(f);
    if (it == objects_.end()) return;
    object = std::move(it->second);
    objects_.erase(it);
  }

 private:
  std::mutex mutex_;
  FileNumber next_ = 0;
  std::unordered_map<FileNumber, std::shared_ptr<OpenObject>> objects_;
};

// Never destroyed: a worker thread may still close its stream while the
// process exits.
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

FileNumber AddHandle(OpenObject object) { return Table().Add(std::move(object)); }
std::shared_ptr<OpenObject> FindHandle(FileNumber f) { return Table().Find(f); }
void RemoveHandle(FileNumber f) { Table().Remove(f); }

}  // namespace detail

namespace {

using detail::DiskFile;
using detail::MemoryStreamData;
using detail::UniqueFd;

// A path as the C library needs it; nullopt when it cannot name a file.
std::optional<std::string> CPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

Text ComputeProgramDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? Text() : path.substr(0, slash);
}

// Only '*' and '?' are wildcards; every other glob(3) special character is
// escaped so that it names itself.
std::string GlobPattern(std::string_view path) {
  std::string pattern;
  for (const char c : path) {
    if (c == '[' || c == ']' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

const Text& ProgramDirectory() {
  static const Text directory = ComputeProgramDirectory();
  return directory;
}

bool EnterProgramDirectory() {
  const Text& dir = ProgramDirectory();
  return ::chdir(dir.empty() ? "/" : dir.c_str()) == 0;
}

bool FileExists(std::string_view path) {
  const auto cpath = CPath(path);
  if (!cpath) return false;
  if (cpath->find_first_of("*?") == std::string::npos) {
    struct stat st;
    return ::stat(cpath->c_str(), &st) == 0;
  }
  glob_t found{};
  const int rc = ::glob(GlobPattern(*cpath).c_str(), GLOB_NOSORT | GLOB_PERIOD, nullptr, &found);
  const bool any = rc == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

// Other programs are not kept out while the file is written: Linux has no
// share modes, and the one file written this way is written at start-up.
bool WriteFileBytes(std::string_view path, std::initializer_list<std::string_view> parts) {
  const auto cpath = CPath(path);
  if (!cpath) return false;
  const UniqueFd fd(::open(cpath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) return false;
  for (const auto part : parts) {
    if (!detail::WriteAll(fd.Get(), part)) return false;
  }
  return true;
}

// Mode  access      existing  missing
//  1    read        opened    failure
//  2    write       opened    failure
//  3    read+write  opened    failure
//  4    write       emptied   created
//  5    write       kept      created
//  6    read+write  kept      created, every write appends
// Sharing 1 (others may read and write), 2 (write only), 3 (read only) and
// 4 (neither) is checked but has no effect: Linux has no share modes, and
// advisory locks would not bind other programs anyway.
FileNumber OpenFile(std::string_view path, std::int32_t mode, std::optional<std::int32_t> sharing) {
  static constexpr int kFlags[] = {
      O_RDONLY,
      O_WRONLY,
      O_RDWR,
      O_WRONLY | O_CREAT | O_TRUNC,
      O_WRONLY | O_CREAT,
      // Appends from several jobs or processes go to the end of the file at
      // the moment of each write, so none overwrites another.
      O_RDWR | O_CREAT | O_APPEND,
  };
  const std::int32_t share = sharing.value_or(1);
  const auto cpath = CPath(path);
  if (!cpath || mode < 1 || mode > 6 || share < 1 || share > 4) return 0;
  UniqueFd fd(::open(cpath->c_str(), kFlags[mode - 1] | O_CLOEXEC, 0666));
  if (!fd.Valid()) return 0;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return detail::AddHandle(DiskFile{std::move(fd)});
}

void CloseFile(FileNumber f) { detail::RemoveHandle(f); }

bool SeekToStart(FileNumber f) {
  const auto object = detail::FindHandle(f);
  if (!object) return false;
  if (auto* disk = std::get_if<DiskFile>(object.get())) {
    return ::lseek(disk->fd.Get(), 0, SEEK_SET) >= 0;
  }
  std::get<MemoryStreamData>(*object).position = 0;
  return true;
}

bool SeekToEnd(FileNumber f) {
  const auto object = detail::FindHandle(f);
  if (!object) return false;
  if (auto* disk = std::get_if<DiskFile>(object.get())) {
    return ::lseek(disk->fd.Get(), 0, SEEK_END) >= 0;
  }
  auto& stream = std::get<MemoryStreamData>(*object);
  stream.position = stream.data.size();
  return true;
}

bool WriteLine(FileNumber f, std::initializer_list<std::string_view> texts) {
  const auto object = detail::FindHandle(f);
  if (!object) return false;
  if (auto* stream = std::get_if<MemoryStreamData>(object.get())) {
    for (const auto text : texts) {
      detail::WriteAtPosition(*stream, text);
      detail::WriteAtPosition(*stream, "\r\n");
    }
    return true;
  }
  const int fd = std::get<DiskFile>(*object).fd.Get();
  const off_t begin = ::lseek(fd, 0, SEEK_CUR);
  std::string line;
  for (const auto text : texts) {
    // One write(2) per line: a concurrent appender can come before or after
    // it, never inside it.
    line.assign(text);
    line.append("\r\n");
    if (!detail::WriteAll(fd, line)) {
      if (begin >= 0) ::lseek(fd, begin, SEEK_SET);
      return false;
    }
  }
  return true;
}

}  // namespace keldwick
