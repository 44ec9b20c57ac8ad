#include "job/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "settings/paths.h"
#include "text/codepage.h"
#include "text/files.h"
#include "text/text.h"

namespace keldwick {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// process; the failed write says all we need. Held for this thread only, so
// no front end has to remember to ignore the signal, and a SIGPIPE this
// thread caused is taken back before the mask is restored.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
};

// Whether the regular file at `path`, open for writing as `written`, ends
// inside a line: not empty and its last byte not LF. The output is open for writing only, so the
// byte is read through a second descriptor, after making sure it is the same
// file. When it cannot be read the file is taken to end on a line.
bool EndsInsideLine(const std::string& path, const struct stat& written) {
  if (written.st_size == 0) return false;
  const Descriptor reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat read;
  if (reader.Get() < 0 || ::fstat(reader.Get(), &read) != 0 || read.st_dev != written.st_dev ||
      read.st_ino != written.st_ino || read.st_size == 0) {
    return false;
  }
  char last = '\n';
  return ::pread(reader.Get(), &last, 1, read.st_size - 1) == 1 && last != '\n';
}

// What a write that ended early left behind.
enum class Left : std::uint8_t { kNothing, kPartLine };

// Writes `bytes` with one write(2), so that a concurrent appender comes before
// or after it, never inside it. A write that does not take every byte fails:
// continuing it with a second write could let another appender in between.
// The part a regular file took is cut off again when the file still ends
// where this write ended; when somebody appended since, the part stays and
// the next call starts on a fresh line instead (cutting would take their
// bytes with ours). Our own appenders hold the file's lock over the check and
// the cut (see Append); other programs would not honour it, and for them the
// gap is two system calls on a disk that is already full.
bool WriteWhole(int fd, bool regular, std::string_view bytes, Left& left) {
  left = Left::kNothing;
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) return true;
  if (n <= 0) return false;
  left = Left::kPartLine;
  if (!regular) return false;
  // After an appending write the offset is the end of what it wrote.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat now;
  if (end >= n && ::fstat(fd, &now) == 0 && now.st_size == end && ::ftruncate(fd, end - n) == 0) {
    left = Left::kNothing;
  }
  return false;
}

}  // namespace

std::string DefaultOutputPath() { return CurrentFilePlaces().dataDirectory + "/so.txt"; }

OutputFile::OutputFile(std::string path, LineEncoding encoding)
    : path_(std::move(path)), encoding_(encoding) {}

std::int32_t OutputFile::Append(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::string escaped = EscapeControlBytes(line, "%");
    unsaved_.push_back(encoding_ == LineEncoding::kGbk ? Utf8ToGbk(escaped).Bytes()
                                                       : std::move(escaped));
  }
  if (path_.empty() || path_.find('\0') != std::string::npos) return 0;
  const SigpipeHeld held;
  // Write-only: holding a read end of a FIFO ourselves would keep every write
  // from failing when nobody reads. Non-blocking for the open alone, so that a
  // FIFO without a reader fails at once instead of waiting for one.
  const Descriptor out(::open(
      path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat st;
  if (out.Get() < 0 || ::fstat(out.Get(), &st) != 0) return 0;
  const int flags = ::fcntl(out.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return 0;
  const bool regular = S_ISREG(st.st_mode);
  // Jobs of this and of other Keldwick processes take turns over the whole
  // append. Without it, the test for a cut line could read the end of a file
  // that another job's write is still filling page by page, and start a line
  // that was not cut. A file system without locks goes on unlocked.
  if (regular) {
    while (::flock(out.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // A line cut short by a full disk, by us or another program, must not have
  // the next link glued onto it.
  bool freshLine = regular ? EndsInsideLine(path_, st) : insideLine_;

  std::int32_t saved = 0;
  std::string bytes;
  while (!unsaved_.empty()) {
    bytes.clear();
    if (freshLine) bytes += "\r\n";
    bytes += unsaved_.front();
    bytes += "\r\n";
    Left left = Left::kNothing;
    if (!WriteWhole(out.Get(), regular, bytes, left)) {
      if (left == Left::kPartLine && !regular) insideLine_ = true;
      break;
    }
    freshLine = false;
    insideLine_ = false;
    unsaved_.pop_front();
    ++saved;
  }
  return saved;
}

void OutputFile::Flush() {
  if (!unsaved_.empty()) Append({});
}

}  // namespace keldwick
