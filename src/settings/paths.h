// Where the program keeps its files. An installed copy (one that `cmake
// --install` or the Debian package put in place) uses the user's XDG
// directories; a build tree or an unpacked copy keeps them next to the
// program. The install step leaves a marker file that tells them apart.
#pragma once

#include <string>

namespace keldwick {

struct FilePlaces {
  std::string dataDirectory;    // so.txt and the unfinished-address file
  std::string configDirectory;  // keldwick.ini
};

// Returns the places for a program in `programDirectory`: that directory for
// both unless `installed`, else `xdgDataHome`/keldwick and
// `xdgConfigHome`/keldwick, where an unset or relative XDG value (null or
// not starting with '/') falls back to `home`/.local/share and
// `home`/.config.
FilePlaces ChooseFilePlaces(const std::string& programDirectory, bool installed,
                            const char* xdgDataHome, const char* xdgConfigHome, const char* home);

// Returns whether the program in `programDirectory` is an installed copy:
// the install step puts the marker `installMarker` (a path relative to the
// program directory) in place, and nothing else makes it.
bool InstalledCopy(const std::string& programDirectory, const std::string& installMarker);

// Returns the places of this process, from ProgramDirectory(), the marker
// this build installs (share/keldwick/installed beside bin/) and the
// environment, computed once; the XDG directories are created when chosen.
const FilePlaces& CurrentFilePlaces();

// Returns the places CurrentFilePlaces() chooses, and in `installed` whether
// this is an installed copy, without creating anything: for texts that name
// them.
FilePlaces PlannedFilePlaces(bool& installed);

// Returns the unfinished-address file that belongs beside `outputPath`.
std::string RemainingPathFor(const std::string& outputPath);

}  // namespace keldwick
