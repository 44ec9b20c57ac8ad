// Appending result links to the output file, one GBK line each, ended by
// CR LF, never overwriting what other jobs or programs append meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "collect/result_list.h"
#include "text/text.h"

namespace keldwick {

// Returns ProgramDirectory() + "/so.txt".
std::string DefaultOutputPath();

// Appends every entry of `lines` to the file at `path` (created when
// missing, also for an empty list); returns whether all were written.
bool AppendLines(const std::string& path, const TextList& lines);

}  // namespace keldwick
