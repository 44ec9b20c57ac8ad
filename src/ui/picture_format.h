// Deciding the format of advertisement picture bytes from their first six
// bytes, and decoding the PCX forms that Qt has no reader for. Plain
// functions over bytes: no widget, no file, no state.
#pragma once

#include <string_view>

#include <QImage>

namespace keldwick {

enum class PictureFormat { kNone, kBmp, kJpeg, kIcon, kCursor, kGif, kPcx };

// Returns the format named by the first six bytes; kNone for fewer than six
// bytes or an unknown start.
PictureFormat DetectPictureFormat(std::string_view bytes);

// Returns the image of an 8-bit PCX (one plane, 256-colour palette at the
// end) or a version 3, 1-bit PCX (one plane, black and white); a null image
// for any other or damaged data.
QImage DecodePcx(std::string_view bytes);

}  // namespace keldwick
