// Small files read and replaced whole (the unfinished-address list, the
// settings file), without ever waiting on a file that is not one: a FIFO
// with no writer or no reader, a device that never answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldwick {

// Why a whole-file read or replacement failed, to be put into words.
struct FileCause {
  enum class Kind : std::uint8_t {
    kSystem,      // the system refused: `error` says why (ENOENT: no such file)
    kNotRegular,  // a FIFO, device, directory or socket where a file was wanted
    kTooLarge,    // over the size the caller allows
  };
  Kind kind = Kind::kSystem;
  int error = 0;  // errno, for kSystem
};

// Puts a cause into the words of a problem. The functions below report their
// problems in FileCauseWords unless a caller names causes its own way.
using FileWords = std::string (*)(const FileCause& cause);

// Returns `cause` in the catalogue's words, for the command line ("No such
// file or directory", "not a regular file", "a FIFO without a reader, or a
// socket"...).
std::string FileCauseWords(const FileCause& cause);

struct FileBytes {
  std::string bytes;
  std::string problem;   // "" when the bytes were read
  bool missing = false;  // there is no such file (the problem says so too)
};

// Reads the regular file at `path` (following symbolic links), up to
// `limit` bytes. Anything else is refused without waiting: the file is
// opened non-blocking and looked at before a byte is read.
FileBytes ReadRegularFile(const std::string& path, std::size_t limit,
                          FileWords words = FileCauseWords);

// Reads `fd` (a pipe, a terminal, a file) to its end, up to `limit` bytes;
// more is kTooLarge and gives no bytes. The one read loop of the program.
FileBytes ReadDescriptor(int fd, std::size_t limit, FileWords words = FileCauseWords);

// What a replacement does with a target that exists and is neither a
// regular file nor a directory (a FIFO, a character or block device).
enum class SpecialTarget : std::uint8_t {
  kRefuse,        // leave it alone: kNotRegular
  kWriteInPlace,  // write into it; a FIFO only while it has a reader
};

// Replaces what `path` holds with `bytes`, so that a reader sees the old
// content or the new one. A symbolic link is followed to its final target
// (which a dangling link creates), and that target is replaced: the link
// stays. A regular or missing target is written beside it and renamed over
// it; nothing is ever renamed over anything else. A directory or socket is
// refused, other special files as `special` says. A failure leaves no
// temporary file behind.
// A name of one of the program's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is written into that descriptor as it
// stands, never opened by what it points to: a pipe's has no name.
// Returns why it failed, or "".
std::string ReplaceWholeFile(const std::string& path, std::string_view bytes, SpecialTarget special,
                             FileWords words = FileCauseWords);

// What ReplaceWholeFile would meet at `path`, found without writing: the
// refusals it would give, a folder (of the link's final target) that is
// missing or cannot take a new file, a target that cannot be written. A
// FIFO's reader is not looked for. Returns the problem, or "".
std::string ReplaceableProblem(const std::string& path, SpecialTarget special,
                               FileWords words = FileCauseWords);

}  // namespace keldwick
