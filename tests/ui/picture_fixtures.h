// Small pictures made by the tests, one per format the picture box reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

namespace keldwick::test {

// A 2 x 2 image: red, green on top; blue, yellow below.
QImage FourColourImage();
// `image` written by Qt's writer for `format` ("BMP", "JPEG", "ICO").
std::string EncodeWithQt(const QImage& image, const char* format);
// An icon file turned into a cursor file (type 2).
std::string IconToCursor(std::string icon);
// An animated GIF of `width` x `height` whose frames are filled with the
// colours in turn, 20 ms each, looping for ever.
std::string AnimatedGif(int width, int height, const std::vector<QColor>& frameColours);
// An 8-bit PCX whose pixels index the palette; `pixels` row by row.
std::string Pcx8(int width, int height, const std::vector<std::uint8_t>& pixels,
                 const std::vector<QColor>& palette);
// A version 3, 1-bit PCX; `bits` row by row, 1 is white.
std::string Pcx1(int width, int height, const std::vector<std::uint8_t>& bits);

}  // namespace keldwick::test
