// The picture box: the six-byte format decision, the PCX decoder and what
// the box shows for each kind of picture bytes.
#include <QMovie>
#include <QSignalSpy>
#include <QTest>

#include "picture_fixtures.h"
#include "ui/ad_picture.h"
#include "ui/picture_format.h"

using keldwick::AdPicture;
using keldwick::DecodePcx;
using keldwick::DetectPictureFormat;
using keldwick::PictureFormat;
using namespace keldwick::test;

// Lets QTest data columns and QFETCH carry std::string and PictureFormat values.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(PictureFormat)

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);

// Builds bytes from ints so zero bytes and values above 127 can be written inline.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out += static_cast<char>(v);
  }
  return out;
}

// Compares channel by channel within `tolerance`, ignoring alpha; 0 means an exact match.
bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The four corners of what the box shows, clockwise from the top left.
std::vector<QColor> ShownCorners(AdPicture& box) {
  // Samples 2 pixels in from each edge, so a stretched picture is read well inside its corner
  // blocks.
  const QImage shown = box.grab().toImage();
  const int right = shown.width() - 3;
  const int bottom = shown.height() - 3;
  return {shown.pixelColor(2, 2), shown.pixelColor(right, 2), shown.pixelColor(right, bottom),
          shown.pixelColor(2, bottom)};
}

// Matches FourColourImage read clockwise: red top left, green top right, yellow bottom right, blue
// bottom left.
const std::vector<QColor> kFourCorners{kRed, kGreen, kYellow, kBlue};

}  // namespace

class PictureTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void detectsFormatFromSixBytes_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<PictureFormat>("expected");
    QTest::newRow("bitmap") << std::string("BM\x36\0\0\0", 6) << PictureFormat::kBmp;
    QTest::newRow("jpeg") << Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}) << PictureFormat::kJpeg;
    // The last two bytes are the image count; an icon or cursor with zero images is rejected.
    QTest::newRow("icon") << Bytes({0, 0, 1, 0, 1, 0}) << PictureFormat::kIcon;
    QTest::newRow("icon without images") << Bytes({0, 0, 1, 0, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("cursor") << Bytes({0, 0, 2, 0, 2, 0}) << PictureFormat::kCursor;
    QTest::newRow("cursor without images") << Bytes({0, 0, 2, 0, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("gif87a") << std::string("GIF87a") << PictureFormat::kGif;
    QTest::newRow("gif89a") << std::string("GIF89a") << PictureFormat::kGif;
    QTest::newRow("gif88a") << std::string("GIF88a") << PictureFormat::kNone;
    // For PCX, the version, the encoding byte and the bits per pixel decide together: 8-bit is
    // accepted at versions 0 and 5, 1-bit only at version 3.
    QTest::newRow("pcx 8 bit v5") << Bytes({0x0A, 5, 1, 8, 0, 0}) << PictureFormat::kPcx;
    QTest::newRow("pcx 8 bit v0") << Bytes({0x0A, 0, 1, 8, 0, 0}) << PictureFormat::kPcx;
    QTest::newRow("pcx 8 bit v6") << Bytes({0x0A, 6, 1, 8, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("pcx 8 bit raw") << Bytes({0x0A, 5, 0, 8, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("pcx 1 bit v3") << Bytes({0x0A, 3, 1, 1, 0, 0}) << PictureFormat::kPcx;
    QTest::newRow("pcx 1 bit v5") << Bytes({0x0A, 5, 1, 1, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("pcx 4 bit v3") << Bytes({0x0A, 3, 1, 4, 0, 0}) << PictureFormat::kNone;
    QTest::newRow("html page") << std::string("<html><body>404 Not Found</body></html>")
                               << PictureFormat::kNone;
    // Fewer than six bytes is rejected even when the prefix matches.
    QTest::newRow("five bytes") << std::string("GIF89") << PictureFormat::kNone;
    QTest::newRow("empty") << std::string() << PictureFormat::kNone;
  }
  void detectsFormatFromSixBytes() {
    QFETCH(std::string, bytes);
    QFETCH(PictureFormat, expected);
    QCOMPARE(DetectPictureFormat(bytes), expected);
  }

  void decodesEightBitPcx() {
    // Three pixels a line (an odd width, so each line carries a pad byte),
    // with runs and a palette index above 0xBF that must be run-coded.
    const std::vector<std::uint8_t> pixels{1, 1, 200, 2, 3, 3};
    std::vector<QColor> palette(256, Qt::black);
    palette[1] = kRed;
    palette[2] = kGreen;
    palette[3] = kBlue;
    palette[200] = kYellow;
    // Width 3 stores each line as 4 bytes; the pad byte must not become a pixel.
    const QImage image = DecodePcx(Pcx8(3, 2, pixels, palette));
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.pixelColor(0, 0), kRed);
    QCOMPARE(image.pixelColor(1, 0), kRed);
    QCOMPARE(image.pixelColor(2, 0), kYellow);
    QCOMPARE(image.pixelColor(0, 1), kGreen);
    QCOMPARE(image.pixelColor(2, 1), kBlue);
  }

  void decodesOneBitPcx() {
    const int width = 10;
    std::vector<std::uint8_t> bits(2 * width, 0);
    for (int x = 0; x < width; x += 3) {
      bits[static_cast<std::size_t>(x)] = 1;  // white columns on the first line
    }
    bits[static_cast<std::size_t>(width + 9)] = 1;  // last pixel of the second line
    const QImage image = DecodePcx(Pcx1(width, 2, bits));
    QCOMPARE(image.size(), QSize(width, 2));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool white = bits[static_cast<std::size_t>(y * width + x)] != 0;
        QCOMPARE(image.pixelColor(x, y), white ? QColor(Qt::white) : QColor(Qt::black));
      }
    }
  }

  void refusesDamagedPcx_data() {
    QTest::addColumn<std::string>("bytes");
    const std::vector<QColor> palette{kRed, kGreen};
    const std::string good = Pcx8(2, 2, {0, 1, 1, 0}, palette);
    std::string noMarker = good;
    // This byte is the 0x0C palette marker, 769 bytes from the end.
    noMarker[noMarker.size() - 769] = 0x0B;
    std::string threePlanes = good;
    // Byte 65 holds the plane count.
    threePlanes[65] = 3;
    std::string shortLines = good;
    // Byte 66 holds bytes per line, here 1 against a width of 2.
    shortLines[66] = 1;
    shortLines[67] = 0;
    std::string inverted = good;
    // Last column 0 and first column 1 give a negative width.
    inverted[8] = 0;
    inverted[4] = 1;
    std::string huge = good;
    // Last column and last row of 0xFFFF give 65536 x 65536 from a zero origin.
    huge[8] = huge[9] = huge[10] = huge[11] = '\xFF';
    huge[66] = huge[67] = '\xFF';
    QTest::newRow("header only") << good.substr(0, 128);
    QTest::newRow("palette marker missing") << noMarker;
    QTest::newRow("three planes") << threePlanes;
    QTest::newRow("lines shorter than the width") << shortLines;
    QTest::newRow("last column before the first") << inverted;
    // Keeps the header, two bytes of runs and the palette, so the pixel data runs out before the
    // lines are filled.
    QTest::newRow("runs end early") << good.substr(0, 130) + good.substr(good.size() - 769);
    QTest::newRow("claims 65536 x 65536") << huge;
    QTest::newRow("one bit, version 5") << [&] {
      std::string oneBit = Pcx1(8, 1, std::vector<std::uint8_t>(8, 1));
      oneBit[1] = 5;
      return oneBit;
    }();
  }
  void refusesDamagedPcx() {
    QFETCH(std::string, bytes);
    QVERIFY(DecodePcx(bytes).isNull());
  }

  void showsStillPicturesStretched_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<int>("tolerance");
    const QImage four = FourColourImage();
    const QImage fourLarge = four.scaled(16, 16);
    QTest::newRow("bitmap") << EncodeWithQt(four, "BMP") << 0;
    // The JPEG is scaled to 64 x 64 so each colour fills whole blocks; lossy coding still needs a
    // wide tolerance.
    QTest::newRow("jpeg") << EncodeWithQt(four.scaled(64, 64), "JPEG") << 60;
    QTest::newRow("icon") << EncodeWithQt(fourLarge, "ICO") << 0;
    QTest::newRow("cursor") << IconToCursor(EncodeWithQt(fourLarge, "ICO")) << 0;
    QTest::newRow("pcx 8 bit") << Pcx8(2, 2, {0, 1, 3, 2}, {kRed, kGreen, kYellow, kBlue}) << 0;
  }
  void showsStillPicturesStretched() {
    QFETCH(std::string, bytes);
    QFETCH(int, tolerance);
    AdPicture box;
    // A box that is neither square nor picture-sized checks that the picture is stretched to fill
    // it.
    box.setGeometry(0, 0, 180, 250);
    box.SetPictureBytes(bytes);
    QVERIFY(box.HasPicture());
    const std::vector<QColor> corners = ShownCorners(box);
    for (std::size_t i = 0; i < corners.size(); ++i) {
      QVERIFY2(Near(corners[i], kFourCorners[i], tolerance),
               qPrintable(QStringLiteral("corner %1 is %2").arg(i).arg(corners[i].name())));
    }
  }

  void showsOneBitPcx() {
    AdPicture box;
    box.setGeometry(0, 0, 180, 250);
    // White top left and bottom right, black elsewhere; three corners are checked.
    box.SetPictureBytes(Pcx1(2, 2, {1, 0, 0, 1}));
    QVERIFY(box.HasPicture());
    const std::vector<QColor> corners = ShownCorners(box);
    QCOMPARE(corners[0], QColor(Qt::white));
    QCOMPARE(corners[1], QColor(Qt::black));
    QCOMPARE(corners[2], QColor(Qt::white));
  }

  void showsNothingForOtherBytes_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::newRow("html page") << std::string("<html><body>502 Bad Gateway</body></html>");
    QTest::newRow("five bytes") << std::string("BM\x36\0\0", 5);
    QTest::newRow("empty") << std::string();
    QTest::newRow("bitmap cut short") << EncodeWithQt(FourColourImage(), "BMP").substr(0, 20);
    // Passes the six-byte detection but cannot decode.
    QTest::newRow("gif signature only") << std::string("GIF89a") + std::string(20, '\x7F');
    QTest::newRow("jpeg start only") << Bytes({0xFF, 0xD8, 0xFF, 0xD9, 0, 0});
  }
  void showsNothingForOtherBytes() {
    QFETCH(std::string, bytes);
    AdPicture box;
    box.setGeometry(0, 0, 180, 250);
    // Shows a good picture first, so the test also proves bad bytes clear an earlier picture and
    // movie.
    box.SetPictureBytes(EncodeWithQt(FourColourImage(), "BMP"));
    box.SetPictureBytes(bytes);
    QVERIFY(!box.HasPicture());
    QVERIFY(box.Movie() == nullptr);
  }

  void playsAnimatedGifStretched() {
    AdPicture box;
    box.setGeometry(0, 0, 180, 250);
    box.SetPictureBytes(AnimatedGif(4, 4, {kRed, kBlue}));
    QVERIFY(box.HasPicture());
    QMovie* movie = box.Movie();
    QVERIFY(movie != nullptr);
    QCOMPARE(movie->frameCount(), 2);
    QSignalSpy frames(movie, &QMovie::frameChanged);
    QTRY_VERIFY(frames.count() >= 3);  // 1, then back to 0: it loops
    // Reads the frame being shown now; every corner must be that frame's single colour.
    const QColor expected = movie->currentFrameNumber() == 0 ? kRed : kBlue;
    for (const QColor& corner : ShownCorners(box)) {
      QCOMPARE(corner, expected);
    }
  }

  void showsHandAndReportsLeftPresses() {
    AdPicture box;
    box.setGeometry(0, 0, 180, 250);
    QCOMPARE(box.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy pressed(&box, &AdPicture::Pressed);
    // Only a left press emits Pressed.
    QTest::mousePress(&box, Qt::RightButton);
    QCOMPARE(pressed.count(), 0);
    QTest::mousePress(&box, Qt::LeftButton);
    QCOMPARE(pressed.count(), 1);
  }
};

QTEST_MAIN(PictureTest)
#include "picture_test.moc"
