#include "ui/program.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "i18n/i18n.h"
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

void InstallToolkitTranslations() {
  if (CurrentLanguage() != Language::kChinese) return;
  static QTranslator toolkit;
  if (toolkit.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                   QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkit);
  }
}

void ShowSettingsProblems(MainWindow& window) {
  const std::vector<std::string>& problems = SettingsProblems();
  if (problems.empty()) return;
  // A refused value stops every job until it is mended: say so, not that it
  // was passed over.
  const std::string refusal = SettingsRefusal(CurrentSettings());
  if (!refusal.empty()) {
    window.ShowProgress(
        Tr("The settings are wrong; no search starts until they are mended: %1", {refusal}));
    return;
  }
  window.ShowProgress(Tr("Settings problems (%1, ignored): %2",
                         {std::to_string(problems.size()), problems.front()}));
}

void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace keldwick
