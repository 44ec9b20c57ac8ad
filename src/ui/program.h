// Start-up and shutdown of the window program.
#pragma once

#include "ui/main_window.h"

namespace keldwick {

// Returns what the program's window runs with: the current settings, so.txt
// in the program directory, the desktop's URL opener and tray check.
WindowConfig ProgramWindowConfig();

// Has the toolkit's own texts (the edit boxes' context menus, standard
// buttons) in Chinese when the program speaks Chinese, from the toolkit's
// installed translations; they stay English where those are not installed.
// Call once, after the application object is made.
void InstallToolkitTranslations();

// Shows on the progress line what was wrong with the settings at start-up
// (an ini that cannot be read, a value not used); the window has no other
// place for it, and the program goes on with what could be used.
void ShowSettingsProblems(MainWindow& window);

// Ends the process at once with `exitCode`: job and request threads stop
// where they are and no destructor runs. Lines already appended to so.txt
// stay whole, since each was written by a single write.
[[noreturn]] void EndProcess(int exitCode);

}  // namespace keldwick
