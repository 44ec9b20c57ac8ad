// The one table behind every `FileNumber`: memory streams get their handles
// from it; and the descriptor helpers of the module's files.
// Internal to the text module.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "text/files.h"

namespace keldwick::detail {

// Owns a file descriptor; -1 when empty.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset();
  // Closes now, reporting what close() says (a late write error on some
  // file systems).
  bool Close();

 private:
  int fd_;
};

// A memory stream: its bytes and the position of the next read or write.
struct MemoryStreamData {
  std::string data;
  std::size_t position = 0;
};

// Writes at the position of the stream, extending it when needed, and moves
// the position past the bytes.
void WriteAtPosition(MemoryStreamData& stream, std::string_view bytes);

// Writes every byte to `fd`, again after EINTR; false (errno set) on an error.
bool WriteAll(int fd, std::string_view bytes);

using OpenObject = MemoryStreamData;

// Stores `object` and returns its new handle, never 0 and never one in use.
FileNumber AddHandle(OpenObject object);
// Returns the object of an open handle, or null for 0, closed and
// never-issued handles. The object stays alive while the result is held.
std::shared_ptr<OpenObject> FindHandle(FileNumber f);
// Forgets the handle; its object ends once no caller holds it any more.
void RemoveHandle(FileNumber f);

}  // namespace keldwick::detail
