// Disk files and the handle table they share with in-memory streams.
//
// A `FileNumber` is a non-zero handle; 0, closed and never-issued handles are
// invalid everywhere and every operation on them changes nothing and reports
// failure. The handle table is safe to use from several threads at once, each
// thread using its own handles.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace keldwick {

using FileNumber = std::int32_t;

// Returns the directory of the running program file without a trailing "/";
// computed once.
const Text& ProgramDirectory();
// Makes ProgramDirectory() the working directory; false when it cannot.
bool EnterProgramDirectory();

// Returns whether `path` names an existing file or directory; wildcard
// characters act as patterns.
bool FileExists(std::string_view path);

// Replaces the file at `path` with the given parts; false when it cannot be
// created or a write fails.
bool WriteFileBytes(std::string_view path, std::initializer_list<std::string_view> parts);

// Opens `path` by mode 1..6 and sharing 1..4 (see the .cpp for the table);
// returns 0 on failure. Mode 6 reads and writes, creates a missing file and
// keeps an existing one; its writes at the end never overwrite what another
// writer appended meanwhile.
FileNumber OpenFile(std::string_view path, std::int32_t mode,
                    std::optional<std::int32_t> sharing = std::nullopt);
// Closes a file or discards a memory stream; invalid handles are ignored.
void CloseFile(FileNumber f);
// Moves the position to 0 / to the length; false for an invalid handle.
bool SeekToStart(FileNumber f);
bool SeekToEnd(FileNumber f);
// Writes each text followed by CR LF at the position; on a failed write the
// position returns to where the call began and the result is false.
bool WriteLine(FileNumber f, std::initializer_list<std::string_view> texts);

}  // namespace keldwick
