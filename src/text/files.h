// The program's directory, and the handles of in-memory streams.
//
// A `FileNumber` is a non-zero handle; 0, closed and never-issued handles are
// invalid everywhere and every operation on them changes nothing and reports
// failure. The handle table is safe to use from several threads at once, each
// thread using its own handles.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace keldwick {

using FileNumber = std::int32_t;

// Returns the directory of the running program file without a trailing "/";
// computed once.
const Text& ProgramDirectory();
// Makes ProgramDirectory() the working directory; false when it cannot.
bool EnterProgramDirectory();

// Discards a memory stream (see memory_stream.h); invalid handles are ignored.
void CloseFile(FileNumber f);
// Moves the position to 0; false for an invalid handle.
bool SeekToStart(FileNumber f);

}  // namespace keldwick
