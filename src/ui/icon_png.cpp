// Writes the program icon as a PNG file (argv[1]), for the desktop entry's
// icon theme: the image the window and the tray show, drawn by the same code.
#include <QGuiApplication>
#include <QImage>

#include "ui/program_icon.h"

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    return 2;
  }
  return keldwick::ProgramIconImage().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
