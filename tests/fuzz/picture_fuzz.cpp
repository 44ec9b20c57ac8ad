// The six-byte format decision and the PCX decoder over arbitrary bytes: the
// decision follows the table of first bytes, and a decoded PCX image has the
// size its header gives and only colours of its table.
#include <QImage>

#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "ui/picture_format.h"

namespace {

using keldwick::PictureFormat;

// Reads byte i as 0 to 255, so 0xFF compares as 255 and not as a negative char.
unsigned At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
// Little-endian 16 bits: bytes 0x34 0x12 give 0x1234.
unsigned Word(std::string_view s, std::size_t i) { return At(s, i) | At(s, i + 1) << 8; }

// Tests run in order and the first that holds wins; fewer than six bytes give kNone whatever they
// hold.
PictureFormat ExpectedFormat(std::string_view b) {
  if (b.size() < 6) return PictureFormat::kNone;
  if (b.starts_with("BM")) return PictureFormat::kBmp;
  if (At(b, 0) == 0xFF && At(b, 1) == 0xD8) return PictureFormat::kJpeg;
  // Icon and cursor share this header, told apart by byte 2, with a nonzero count in bytes 4 and
  // 5.
  const bool resource = At(b, 0) == 0 && At(b, 1) == 0 && At(b, 3) == 0 && Word(b, 4) > 0;
  if (resource && At(b, 2) == 1) return PictureFormat::kIcon;
  if (resource && At(b, 2) == 2) return PictureFormat::kCursor;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return PictureFormat::kGif;
  const bool pcx = At(b, 0) == 0x0A && At(b, 2) == 1 &&
                   ((At(b, 1) <= 5 && At(b, 3) == 8) || (At(b, 1) == 3 && At(b, 3) == 1));
  return pcx ? PictureFormat::kPcx : PictureFormat::kNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const PictureFormat format = keldwick::DetectPictureFormat(bytes);
  FUZZ_CHECK(format == ExpectedFormat(bytes));

  const QImage image = keldwick::DecodePcx(bytes);
  // A null image means the decoder refused the bytes; only decoded images are checked further.
  if (image.isNull()) return 0;
  FUZZ_CHECK(format == PictureFormat::kPcx && bytes.size() >= 128);
  // The bounds are inclusive: 0 at byte 4 and 9 at byte 8 give 10 columns.
  FUZZ_CHECK(image.width() == static_cast<int>(Word(bytes, 8) - Word(bytes, 4) + 1));
  FUZZ_CHECK(image.height() == static_cast<int>(Word(bytes, 10) - Word(bytes, 6) + 1));
  FUZZ_CHECK(image.format() == QImage::Format_Indexed8);
  // Eight bits per pixel give a 256-colour table, one bit gives two; each pixel index must stay
  // below it.
  const int colours = At(bytes, 3) == 8 ? 256 : 2;
  FUZZ_CHECK(image.colorCount() == colours);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) FUZZ_CHECK(row[x] < colours);
  }
  return 0;
}
