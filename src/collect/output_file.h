// Appending result links to the output file, one GBK line each, ended by
// CR LF, never overwriting what other jobs or programs append meanwhile.
#pragma once

#include <string>

#include "text/text.h"

namespace keldwick {

// Returns so.txt in the data directory (CurrentFilePlaces()).
std::string DefaultOutputPath();

// Appends every entry of `lines`, in order, to the file at `path` (created
// when missing, also for an empty list); returns the entries that could not
// be written, in order (all of them when the file cannot be opened).
TextList AppendLines(const std::string& path, const TextList& lines);

}  // namespace keldwick
