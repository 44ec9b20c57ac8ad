// Engine definitions in files of their own: every *.ini of the engines.d
// folder beside keldwick.ini, so that a corrected or shared definition is
// dropped in without editing keldwick.ini.
#pragma once

#include <string>
#include <vector>

#include "settings/engine_definition.h"

namespace keldwick {

// Returns the engines.d folder that belongs beside the settings file
// `iniPath`.
std::string EngineFolderFor(const std::string& iniPath);

// Applies the [engine NAME] sections of every *.ini file in `folder`, in
// byte order of their names, onto `engines`, each as ApplyEngineSections
// reads keldwick.ini's, its origin and problems as "FILE:LINE". A missing
// folder adds nothing. A file that cannot be read (a directory or a FIFO
// named x.ini, no permission, over 1 MiB) is described in `problems` and
// left out while the others still load; so is a line before a file's first
// section, since only definitions belong there.
void ApplyEngineFolder(std::vector<EngineDefinition>& engines, const std::string& folder,
                       std::vector<std::string>& problems);

}  // namespace keldwick
