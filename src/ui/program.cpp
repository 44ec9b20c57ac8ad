#include "ui/program.h"

#include <cstdio>
#include <cstdlib>

#include "collect/output_file.h"
#include "collect/settings.h"
#include "text/codepage.h"

namespace keldwick {

WindowConfig ProgramWindowConfig() {
  WindowConfig config;
  config.settings = CurrentSettings();
  config.outputPath = config.settings.outputFile.empty() ? DefaultOutputPath()
                                                         : GbkToUtf8(config.settings.outputFile);
  return config;
}

void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace keldwick
