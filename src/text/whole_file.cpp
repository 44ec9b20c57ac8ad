#include "text/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.h"
#include "text/handle_table.h"

namespace keldwick {
namespace {

using detail::UniqueFd;

// Why a step failed; nothing when it did not.
using Cause = std::optional<FileCause>;

FileCause System(int error) { return {FileCause::Kind::kSystem, error}; }
FileCause NotRegular() { return {FileCause::Kind::kNotRegular, 0}; }
FileCause TooLarge() { return {FileCause::Kind::kTooLarge, 0}; }

// A read that gave no bytes, for `cause`.
FileBytes Unread(const FileCause& cause, FileWords words) {
  return {"", words(cause), cause.kind == FileCause::Kind::kSystem && cause.error == ENOENT};
}

std::string Words(const Cause& cause, FileWords words) { return cause ? words(*cause) : ""; }

// Follows symbolic links from `path` to the name that is not one (which
// need not exist).
Cause FinalTarget(const std::string& path, std::string& target) {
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

// The descriptor `name` stands for when it is one of this process's own
// descriptor names (/dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N): what such a
// link points to is no name to open (a pipe's is "pipe:[1234]"), and a
// regular file behind it is to be written at the descriptor's place, after
// what the program wrote there already.
std::optional<int> OwnDescriptor(std::string_view name) {
  const std::string pid = std::to_string(::getpid());
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + pid + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::stoi(std::string(digits));
  }
  return std::nullopt;
}

// The descriptor that `path` names, itself or through symbolic links
// (/dev/stdout is a link to /proc/self/fd/1), or nothing.
std::optional<int> DescriptorNamed(const std::string& path) {
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (const std::optional<int> fd = OwnDescriptor(name)) return fd;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
    if (n < 0) return std::nullopt;
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    name = next.is_absolute() ? link : (std::filesystem::path(name).parent_path() / next).string();
  }
  return std::nullopt;
}

// Whether `fd` is open for writing and something a write may go into.
Cause DescriptorCause(int fd, SpecialTarget special) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return System(errno);
  if ((flags & O_ACCMODE) == O_RDONLY) return System(EBADF);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return System(errno);
  if (S_ISDIR(info.st_mode)) return System(EISDIR);
  if (!S_ISREG(info.st_mode) && special == SpecialTarget::kRefuse) return NotRegular();
  return {};
}

Cause WriteInPlace(const std::string& target, std::string_view bytes) {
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

Cause WriteAndRename(const std::string& target, std::string_view bytes) {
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

std::string FileCauseWords(const FileCause& cause) {
  switch (cause.kind) {
    case FileCause::Kind::kNotRegular:
      return std::string(Tr("not a regular file"));
    case FileCause::Kind::kTooLarge:
      return std::string(Tr("too large"));
    case FileCause::Kind::kSystem:
      break;
  }
  if (cause.error == ENXIO) return std::string(Tr("a FIFO without a reader, or a socket"));
  return ErrorText(cause.error);
}

FileBytes ReadRegularFile(const std::string& path, std::size_t limit, FileWords words) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return Unread(System(errno), words);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return Unread(System(errno), words);
  if (!S_ISREG(info.st_mode)) return Unread(NotRegular(), words);
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return Unread(TooLarge(), words);
  return ReadDescriptor(fd.Get(), limit, words);
}

FileBytes ReadDescriptor(int fd, std::size_t limit, FileWords words) {
  FileBytes read;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unread(System(errno), words);
    if (n == 0) return read;
    if (read.bytes.size() + static_cast<std::size_t>(n) > limit) return Unread(TooLarge(), words);
    read.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

Cause Replace(const std::string& path, std::string_view bytes, SpecialTarget special) {
  if (const std::optional<int> fd = DescriptorNamed(path)) {
    if (Cause cause = DescriptorCause(*fd, special)) return cause;
    if (!detail::WriteAll(*fd, bytes)) return System(errno);
    return {};
  }
  std::string target;
  if (Cause followed = FinalTarget(path, target)) return followed;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return System(errno);
    return WriteAndRename(target, bytes);
  }
  if (S_ISREG(info.st_mode)) return WriteAndRename(target, bytes);
  if (S_ISDIR(info.st_mode)) return System(EISDIR);
  if (S_ISSOCK(info.st_mode) || special == SpecialTarget::kRefuse) return NotRegular();
  return WriteInPlace(target, bytes);
}

Cause ReplaceableCause(const std::string& path, SpecialTarget special) {
  if (const std::optional<int> fd = DescriptorNamed(path)) return DescriptorCause(*fd, special);
  std::string target;
  if (Cause followed = FinalTarget(path, target)) return followed;
  struct stat info {};
  const bool exists = ::lstat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return System(errno);
  if (exists && S_ISDIR(info.st_mode)) return System(EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISSOCK(info.st_mode) || special == SpecialTarget::kRefuse) return NotRegular();
    if (::access(target.c_str(), W_OK) != 0) return System(errno);
    return {};
  }
  // A regular or missing target is written beside it and renamed: its
  // folder must be there and take a new name.
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (folder.empty()) folder = ".";
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) return System(errno);
  if (!S_ISDIR(folderInfo.st_mode)) return System(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return System(errno);
  return {};
}

}  // namespace

std::string ReplaceWholeFile(const std::string& path, std::string_view bytes, SpecialTarget special,
                             FileWords words) {
  return Words(Replace(path, bytes, special), words);
}

std::string ReplaceableProblem(const std::string& path, SpecialTarget special, FileWords words) {
  return Words(ReplaceableCause(path, special), words);
}

}  // namespace keldwick
