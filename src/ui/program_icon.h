// The program icon: one 32 x 32 image with alpha, drawn in code, used for the
// window and the tray.
#pragma once

#include <QImage>

namespace keldwick {

// Returns the 32 x 32 ARGB icon image.
QImage ProgramIconImage();

}  // namespace keldwick
