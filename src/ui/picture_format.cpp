/*
 * Recognises picture formats from their first six bytes, and decodes single-plane, run-length
 * coded PCX pictures into indexed QImages. DecodePcx first checks the format with
 * DetectPictureFormat and then reads the 128-byte header. For 8-bit files it also takes the
 * 256-colour palette from the file's end. It then expands the runs into one buffer of whole,
 * padded lines and copies each line's pixels into the image. Any header or data that does not add
 * up yields a null QImage.
 */
#include "ui/picture_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldwick {
namespace {

std::uint8_t ByteAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// Reads a little-endian 16-bit value at i and i + 1, so the bytes 0x34 0x12 give 0x1234.
std::uint32_t Word(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint32_t>(ByteAt(bytes, i)) |
         static_cast<std::uint32_t>(ByteAt(bytes, i + 1)) << 8;
}

// Version 3 is the only version allowed 1 bit per pixel; versions up to 5 are accepted with 8
// bits.
bool IsPcxStart(std::string_view head) {
  const std::uint8_t version = ByteAt(head, 1);
  const std::uint8_t encoding = ByteAt(head, 2);
  const std::uint8_t bitsPerPixel = ByteAt(head, 3);
  if (ByteAt(head, 0) != 0x0A || encoding != 1) {
    return false;
  }
  return (version <= 5 && bitsPerPixel == 8) || (version == 3 && bitsPerPixel == 1);
}

constexpr std::size_t kPcxHeaderBytes = 128;
constexpr std::size_t kPcxPaletteBytes = 1 + 256 * 3;  // marker 0x0C, then RGB triples
// One run pair (two bytes) yields at most 63 bytes, so no valid file expands
// by more than this: a header that claims more is refused before allocating.
constexpr std::size_t kPcxMaxExpansion = 32;

// Expands the run-length coded scan lines; false when the data ends early.
bool ExpandPcxRuns(std::string_view coded, std::vector<std::uint8_t>& out) {
  std::size_t filled = 0;
  std::size_t i = 0;
  while (filled < out.size()) {
    if (i >= coded.size()) {
      return false;
    }
    std::uint8_t value = ByteAt(coded, i++);
    std::size_t count = 1;
    // A byte with both top bits set starts a run: its low six bits are the count and the next byte
    // is the value, so C3 05 writes three 05 bytes. A count of 0 writes nothing, and any other
    // byte stands for itself once.
    if ((value & 0xC0) == 0xC0) {
      if (i >= coded.size()) {
        return false;
      }
      count = value & 0x3Fu;
      value = ByteAt(coded, i++);
    }
    // A run reaching past the end of `out` is cut short rather than refused.
    for (; count > 0 && filled < out.size(); --count) {
      out[filled++] = value;
    }
  }
  return true;
}

}  // namespace

PictureFormat DetectPictureFormat(std::string_view bytes) {
  if (bytes.size() < 6) {
    return PictureFormat::kNone;
  }
  const std::string_view head = bytes.substr(0, 6);
  if (head.starts_with("BM")) {
    return PictureFormat::kBmp;
  }
  if (ByteAt(head, 0) == 0xFF && ByteAt(head, 1) == 0xD8) {
    return PictureFormat::kJpeg;
  }
  // The word after the four-byte icon or cursor mark is the image count, which must not be zero.
  if (head.starts_with(std::string_view("\0\0\1\0", 4)) && Word(head, 4) > 0) {
    return PictureFormat::kIcon;
  }
  if (head.starts_with(std::string_view("\0\0\2\0", 4)) && Word(head, 4) > 0) {
    return PictureFormat::kCursor;
  }
  if (head == "GIF87a" || head == "GIF89a") {
    return PictureFormat::kGif;
  }
  if (IsPcxStart(head)) {
    return PictureFormat::kPcx;
  }
  return PictureFormat::kNone;
}

QImage DecodePcx(std::string_view bytes) {
  if (bytes.size() < kPcxHeaderBytes || DetectPictureFormat(bytes) != PictureFormat::kPcx) {
    return {};
  }
  const bool eightBit = ByteAt(bytes, 3) == 8;
  const std::uint32_t xMin = Word(bytes, 4);
  const std::uint32_t yMin = Word(bytes, 6);
  const std::uint32_t xMax = Word(bytes, 8);
  const std::uint32_t yMax = Word(bytes, 10);
  const std::uint8_t planes = ByteAt(bytes, 65);
  const std::size_t bytesPerLine = Word(bytes, 66);
  // The bounds are inclusive, so xMin 0 and xMax 99 give 100 pixels; at 1 bit per pixel these need
  // (100 + 7) / 8 = 13 bytes a line.
  if (xMax < xMin || yMax < yMin || planes != 1) {
    return {};
  }
  const std::size_t width = xMax - xMin + 1;
  const std::size_t height = yMax - yMin + 1;
  const std::size_t neededPerLine = eightBit ? width : (width + 7) / 8;
  if (bytesPerLine < neededPerLine) {
    return {};
  }

  std::string_view coded = bytes.substr(kPcxHeaderBytes);
  QList<QRgb> colours;
  if (eightBit) {
    // The palette is cut off the coded data so the runs never read it.
    if (coded.size() < kPcxPaletteBytes || ByteAt(bytes, bytes.size() - kPcxPaletteBytes) != 0x0C) {
      return {};
    }
    const std::size_t palette = bytes.size() - kPcxPaletteBytes + 1;
    for (std::size_t c = 0; c < 256; ++c) {
      colours.append(qRgb(ByteAt(bytes, palette + 3 * c), ByteAt(bytes, palette + 3 * c + 1),
                          ByteAt(bytes, palette + 3 * c + 2)));
    }
    coded.remove_suffix(kPcxPaletteBytes);
  } else {
    colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
  }

  const std::size_t total = bytesPerLine * height;
  if (total / kPcxMaxExpansion > coded.size()) {
    return {};
  }
  std::vector<std::uint8_t> lines(total);
  if (!ExpandPcxRuns(coded, lines)) {
    return {};
  }

  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_Indexed8);
  // Construction yields a null image when a picture of this size cannot be allocated.
  if (image.isNull()) {
    return {};
  }
  image.setColorTable(colours);
  for (std::size_t y = 0; y < height; ++y) {
    // Lines are bytesPerLine apart, so any padding bytes past `width` are skipped.
    const std::uint8_t* line = lines.data() + y * bytesPerLine;
    uchar* row = image.scanLine(static_cast<int>(y));
    for (std::size_t x = 0; x < width; ++x) {
      // In 1-bit lines the leftmost pixel is the top bit: x = 0 reads bit 7 of byte 0, and x = 9
      // reads bit 6 of byte 1, giving colour 0 (black) or 1 (white).
      row[x] = eightBit ? line[x] : static_cast<uchar>((line[x / 8] >> (7 - x % 8)) & 1u);
    }
  }
  return image;
}

}  // namespace keldwick
