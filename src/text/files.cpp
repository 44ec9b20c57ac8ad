/*
 * Keeps one process-wide table that maps each FileNumber to a shared memory stream, and builds
 * closing and rewinding on it. Lookups hand out shared pointers, so a stream outlives its handle
 * while a caller still holds it. The table's mutex guards the map and the counter, not the stream
 * contents. Alongside sit the descriptor helpers UniqueFd and WriteAll, and the program directory,
 * read once from /proc/self/exe.
 */
#include "text/files.h"

#include <errno.h>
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
      // Wraps from the largest value back to 1, so 0 and negative numbers are never issued; the
      // loop then steps past numbers still open, e.g. after a wrap with 1 open the next handle is
      // 2.
      next_ = next_ == std::numeric_limits<FileNumber>::max() ? 1 : next_ + 1;
    } while (objects_.contains(next_));
    objects_.emplace(next_, std::move(shared));
    return next_;
  }

  std::shared_ptr<OpenObject> Find(FileNumber f) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(f);
    // The shared pointer is copied under the lock, so a later Remove only drops the table's share
    // and the caller's object lives on.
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

Text ComputeProgramDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink adds no terminator and fills the whole buffer when the path is as long or longer,
    // so only n below the size proves the full path came back; a 300-byte path first returns 256,
    // the buffer grows to 512 and the call repeats.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind('/');
  // A program in the root, "/prog", gives an empty text here, and EnterProgramDirectory then
  // changes to "/".
  return slash == std::string::npos ? Text() : path.substr(0, slash);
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

void CloseFile(FileNumber f) { detail::RemoveHandle(f); }

bool SeekToStart(FileNumber f) {
  const auto stream = detail::FindHandle(f);
  if (!stream) return false;
  stream->position = 0;
  return true;
}

}  // namespace keldwick
