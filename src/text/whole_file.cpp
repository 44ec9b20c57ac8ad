#include "text/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "i18n/i18n.h"
#include "text/handle_table.h"

namespace keldwick {
namespace {

using detail::UniqueFd;

FileStatus System(int error) { return {FileStatus::Kind::kSystem, error}; }

// Follows symbolic links from `path` to the name that is not one (which
// need not exist).
FileStatus FinalTarget(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
    if (hops == 40) return System(ELOOP);
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return System(errno);
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    target =
        next.is_absolute() ? link : (std::filesystem::path(target).parent_path() / next).string();
  }
}

FileStatus WriteInPlace(const std::string& target, std::string_view bytes) {
  // Non-blocking, so that a FIFO without a reader fails (ENXIO) instead of
  // waiting for one; writes then block as usual.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return System(errno);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return System(errno);
  if (!detail::WriteAll(fd.Get(), bytes)) return System(errno);
  if (!fd.Close()) return System(errno);
  return {};
}

FileStatus WriteAndRename(const std::string& target, std::string_view bytes) {
  const std::string temporary = target + ".new";
  struct stat info {};
  // A leftover of an earlier run that stopped half-way is taken over; a
  // directory of that name is not.
  if (::lstat(temporary.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    ::unlink(temporary.c_str());
  }
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return System(errno);
  int error = 0;
  if (!detail::WriteAll(fd.Get(), bytes)) error = errno;
  if (!fd.Close() && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return System(error);
  }
  return {};
}

}  // namespace

bool FileStatus::Missing() const { return kind == Kind::kSystem && error == ENOENT; }

std::string DescribeFileStatus(const FileStatus& status) {
  switch (status.kind) {
    case FileStatus::Kind::kOk:
      return std::string(Tr("written"));
    case FileStatus::Kind::kNotRegular:
      return std::string(Tr("not a regular file"));
    case FileStatus::Kind::kTooLarge:
      return std::string(Tr("too large"));
    case FileStatus::Kind::kSystem:
      break;
  }
  if (status.error == ENXIO) return std::string(Tr("a FIFO without a reader, or a socket"));
  return ErrorText(status.error);
}

FileBytes ReadRegularFile(const std::string& path, std::size_t limit) {
  FileBytes read;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    read.status = System(errno);
    return read;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    read.status = System(errno);
    return read;
  }
  if (!S_ISREG(info.st_mode)) {
    read.status = {FileStatus::Kind::kNotRegular, 0};
    return read;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    read.status = {FileStatus::Kind::kTooLarge, 0};
    return read;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.status = System(errno);
      read.bytes.clear();
      return read;
    }
    if (n == 0) return read;
    if (read.bytes.size() + static_cast<std::size_t>(n) > limit) {
      read.status = {FileStatus::Kind::kTooLarge, 0};
      read.bytes.clear();
      return read;
    }
    read.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

FileStatus ReplaceWholeFile(const std::string& path, std::string_view bytes,
                            SpecialTarget special) {
  std::string target;
  if (FileStatus followed = FinalTarget(path, target); !followed.Ok()) return followed;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return System(errno);
    return WriteAndRename(target, bytes);
  }
  if (S_ISREG(info.st_mode)) return WriteAndRename(target, bytes);
  if (S_ISDIR(info.st_mode)) return System(EISDIR);
  if (S_ISSOCK(info.st_mode) || special == SpecialTarget::kRefuse) {
    return {FileStatus::Kind::kNotRegular, 0};
  }
  return WriteInPlace(target, bytes);
}

}  // namespace keldwick
