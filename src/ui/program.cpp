#include "ui/program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "job/output_file.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {

WindowConfig ProgramWindowConfig() {
  WindowConfig config;
  config.settings = CurrentSettings();
  config.outputPath = DefaultOutputPath();
  config.loadSettings = [] { return LoadSettings(); };
  config.settingsFile = SettingsFilePath();
  // Beside keldwick.ini, but a file of its own: the window writes it, the
  // user need not read it.
  config.windowStateFile =
      (std::filesystem::path(config.settingsFile).parent_path() / "keldwick-window.ini").string();
  return config;
}

void ShowSettingsProblems(MainWindow& window) {
  const std::vector<std::string>& problems = SettingsProblems();
  if (problems.empty()) return;
  // A refused value stops every job until it is mended: say so, not that it
  // was passed over.
  const std::string refusal = SettingsRefusal(CurrentSettings());
  if (!refusal.empty()) {
    window.ShowProgress("设置有误，改正前不会开始搜索：" + refusal);
    return;
  }
  window.ShowProgress("设置问题（共 " + std::to_string(problems.size()) + " 处，已忽略）：" +
                      problems.front());
}

void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace keldwick
