/*
 * Builds small picture files byte by byte for the picture tests, plus a Qt-encoded 2 x 2 image and
 * an icon patched into a cursor. The PCX writers share one 128-byte header builder and one
 * run-length coder applied line by line, so each line is coded on its own. The GIF writer lays out
 * the header, a four-entry global colour table, a loop extension and one frame per colour, and
 * each frame's pixel data comes from a tiny LZW coder. Each function returns the whole file as a
 * std::string.
 */
#include "picture_fixtures.h"

#include <QBuffer>

namespace keldwick::test {
namespace {

// Writes `value` as a little-endian 16-bit word over two bytes that must already exist at `at` and
// `at + 1`.
void PutWord(std::string& out, std::size_t at, int value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Same little-endian word as PutWord, but appended, for files built front to back.
void AppendWord(std::string& out, int value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Run-length codes one scan line the PCX way: runs of up to 63, and any
// byte with both top bits set always as a run.
std::string PcxRuns(const std::vector<std::uint8_t>& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t run = 1;
    while (i + run < line.size() && line[i + run] == line[i] && run < 63) {
      ++run;
    }
    // A lone byte below 0xC0 is written bare; otherwise a count byte is written first. For {1, 1,
    // 200}: the two 1s give 0xC2 then 0x01, and the lone 200 still gets a count byte, 0xC1 then
    // 0xC8.
    if (run > 1 || line[i] >= 0xC0) {
      // The count is at most 63, so it fits in the six low bits under the 0xC0 marker.
      out += static_cast<char>(0xC0 | run);
    }
    out += static_cast<char>(line[i]);
    i += run;
  }
  return out;
}

std::string PcxHeader(int version, int bitsPerPixel, int width, int height, int bytesPerLine) {
  // Bytes not set stay zero, so the left and top edges are 0 and the width and height are stored
  // as last column and last row.
  std::string header(128, '\0');
  header[0] = 0x0A;
  header[1] = static_cast<char>(version);
  // Encoding 1 marks the data as run-length coded; the detector rejects 0.
  header[2] = 1;
  header[3] = static_cast<char>(bitsPerPixel);
  PutWord(header, 8, width - 1);
  PutWord(header, 10, height - 1);
  // One colour plane; the decoder rejects three.
  header[65] = 1;
  PutWord(header, 66, bytesPerLine);
  return header;
}

// LZW with 3-bit codes kept from growing by a clear code after every two
// pixels: valid for any decoder, if not small.
std::string GifImageData(const std::vector<std::uint8_t>& pixels) {
  // With a minimum code size of 2, clear is 4 and end is 5, so pixel codes are 0 to 3 and
  // first-free is 6, all within 3 bits.
  constexpr int kClear = 4;
  constexpr int kEnd = 5;
  std::vector<int> codes{kClear};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // After a clear, the decoder adds one table entry per code after the first; two pixels add
    // only code 6, so the table never reaches 8 and the code size never grows past 3.
    if (i > 0 && i % 2 == 0) {
      codes.push_back(kClear);
    }
    codes.push_back(pixels[i]);
  }
  codes.push_back(kEnd);
  std::string packed;
  unsigned buffer = 0;
  int bits = 0;
  for (int code : codes) {
    // Codes are packed least significant bit first, as GIF requires; whole bytes leave the buffer
    // as soon as 8 bits are ready.
    buffer |= static_cast<unsigned>(code) << bits;
    bits += 3;
    while (bits >= 8) {
      packed += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) {
    packed += static_cast<char>(buffer & 0xFF);
  }
  std::string blocks(1, '\x02');  // minimum code size
  // Data goes out in sub-blocks of at most 255 bytes, each led by its length, and a zero-length
  // block ends the image.
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::string block = packed.substr(at, 255);
    blocks += static_cast<char>(block.size());
    blocks += block;
  }
  blocks += '\0';
  return blocks;
}

}  // namespace

QImage FourColourImage() {
  QImage image(2, 2, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(0, 255, 0));
  image.setPixel(0, 1, qRgb(0, 0, 255));
  image.setPixel(1, 1, qRgb(255, 255, 0));
  return image;
}

std::string EncodeWithQt(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

std::string IconToCursor(std::string icon) {
  // Byte 2 is the low byte of the file type word in the 6-byte header; the first directory entry
  // starts at offset 6.
  icon[2] = 2;
  // The entry's planes and bit count become the hot spot.
  PutWord(icon, 6 + 4, 0);
  PutWord(icon, 6 + 6, 0);
  return icon;
}

std::string AnimatedGif(int width, int height, const std::vector<QColor>& frameColours) {
  std::string gif = "GIF89a";
  AppendWord(gif, width);
  AppendWord(gif, height);
  gif += '\xF1';  // global table of 4 colours
  gif += '\0';
  gif += '\0';
  for (int i = 0; i < 4; ++i) {
    // Colours past the fourth are not written; missing ones are padded with black.
    const QColor colour = i < static_cast<int>(frameColours.size()) ? frameColours[i] : Qt::black;
    gif += static_cast<char>(colour.red());
    gif += static_cast<char>(colour.green());
    gif += static_cast<char>(colour.blue());
  }
  // Loop extension with a repeat count of 0.
  gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (std::size_t frame = 0; frame < frameColours.size(); ++frame) {
    // Graphic control extension, with no transparency or disposal flags.
    gif += std::string("\x21\xF9\x04\x00", 4);
    AppendWord(gif, 2);  // hundredths of a second
    gif += std::string("\x00\x00", 2);
    // Image descriptor at the frame's top left, covering the whole screen, with no local colour
    // table.
    gif += '\x2C';
    AppendWord(gif, 0);
    AppendWord(gif, 0);
    AppendWord(gif, width);
    AppendWord(gif, height);
    gif += '\0';
    // Frame n is filled with palette index n, so its colour is the nth entry of the global table.
    gif += GifImageData(std::vector<std::uint8_t>(static_cast<std::size_t>(width * height),
                                                  static_cast<std::uint8_t>(frame)));
  }
  gif += '\x3B';
  return gif;
}

std::string Pcx8(int width, int height, const std::vector<std::uint8_t>& pixels,
                 const std::vector<QColor>& palette) {
  // Width 3 gives 4 bytes a line; the extra byte is padded with 0 below.
  const int bytesPerLine = width + width % 2;  // lines are an even number of bytes
  std::string pcx = PcxHeader(5, 8, width, height, bytesPerLine);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> line(pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    line.resize(static_cast<std::size_t>(bytesPerLine), 0);
    pcx += PcxRuns(line);
  }
  // 0x0C marks the 256-entry palette that follows at the end of the file, 769 bytes in all.
  pcx += '\x0C';
  for (int i = 0; i < 256; ++i) {
    const QColor colour = i < static_cast<int>(palette.size()) ? palette[i] : Qt::black;
    pcx += static_cast<char>(colour.red());
    pcx += static_cast<char>(colour.green());
    pcx += static_cast<char>(colour.blue());
  }
  return pcx;
}

std::string Pcx1(int width, int height, const std::vector<std::uint8_t>& bits) {
  // Rounds up to whole 16-bit words: width 10 needs 2 bytes, width 17 needs 4.
  const int bytesPerLine = ((width + 15) / 16) * 2;
  std::string pcx = PcxHeader(3, 1, width, height, bytesPerLine);
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(bytesPerLine), 0);
    for (int x = 0; x < width; ++x) {
      if (bits[static_cast<std::size_t>(y * width + x)] != 0) {
        // Pixels go most significant bit first: x = 9 sets bit 0x40 of byte 1.
        line[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    pcx += PcxRuns(line);
  }
  // No palette is appended; a 1-bit version 3 file is black and white.
  return pcx;
}

}  // namespace keldwick::test
