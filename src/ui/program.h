// Start-up and shutdown of the window program.
#pragma once

#include "ui/main_window.h"

namespace keldwick {

// Returns what the program's window runs with: the current settings, so.txt
// in the program directory, the desktop's URL opener and tray check.
WindowConfig ProgramWindowConfig();

// Ends the process at once with `exitCode`: job and request threads stop
// where they are and no destructor runs. Lines already appended to so.txt
// stay whole, since each was written by a single write.
[[noreturn]] void EndProcess(int exitCode);

}  // namespace keldwick
