#include "ui/program.h"

#include <cstdio>
#include <cstdlib>

#include "collect/output_file.h"
#include "collect/settings.h"

namespace keldwick {

WindowConfig ProgramWindowConfig() {
  WindowConfig config;
  config.settings = CurrentSettings();
  config.outputPath = DefaultOutputPath();
  config.loadSettings = LoadSettings;
  config.settingsFile = SettingsFilePath();
  return config;
}

void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace keldwick
