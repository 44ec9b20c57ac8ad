// The window program: fixes the program directory, opens the window centred,
// runs until the window is closed and then ends at once, without waiting for
// running jobs.
#include <QApplication>

#include "job/collection_job.h"
#include "text/files.h"
#include "ui/main_window.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
  keldwick::KeepPageBuffers();
  keldwick::EnterProgramDirectory();
  QApplication app(argc, argv);
  keldwick::InstallToolkitTranslations();
  keldwick::MainWindow window(keldwick::ProgramWindowConfig());
  keldwick::ShowSettingsProblems(window);
  window.ShowCentred();
  window.OfferUnfinished();
  keldwick::EndProcess(QApplication::exec());
}
