// Where the program keeps its files. Next to the program while its
// directory can be written (a copy unpacked anywhere works as before);
// otherwise, as for an installed program, in the user's XDG directories.
#pragma once

#include <string>

namespace keldwick {

struct FilePlaces {
  std::string dataDirectory;    // so.txt and the unfinished-address file
  std::string configDirectory;  // keldwick.ini
};

// Returns the places for a program in `programDirectory`: that directory for
// both when `programWritable`, else `xdgDataHome`/keldwick and
// `xdgConfigHome`/keldwick, where an unset or relative XDG value (null or
// not starting with '/') falls back to `home`/.local/share and
// `home`/.config.
FilePlaces ChooseFilePlaces(const std::string& programDirectory, bool programWritable,
                            const char* xdgDataHome, const char* xdgConfigHome, const char* home);

// Returns whether a file can be created in `directory` (tries one and
// removes it again).
bool DirectoryWritable(const std::string& directory);

// Returns the places of this process, from ProgramDirectory() and the
// environment, computed once; the XDG directories are created when chosen.
const FilePlaces& CurrentFilePlaces();

// Returns the unfinished-address file that belongs beside `outputPath`.
std::string RemainingPathFor(const std::string& outputPath);

}  // namespace keldwick
