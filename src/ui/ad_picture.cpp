/*
 * Shows picture bytes in a label, stretched to fit: GIF bytes go to a QMovie that plays from a
 * QBuffer the widget owns, PCX goes through DecodePcx, and other still formats go through the Qt
 * reader that ReaderFormat picks. Each new picture first clears the old one. A left press emits
 * Pressed.
 */
#include "ui/ad_picture.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>

#include "ui/picture_format.h"

namespace keldwick {
namespace {

// Qt's reader for each still format; PCX is decoded here.
const char* ReaderFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::kBmp:
      return "bmp";
    case PictureFormat::kJpeg:
      return "jpeg";
    case PictureFormat::kIcon:
    case PictureFormat::kCursor:
      return "ico";  // Qt's icon reader takes cursors too
    // Formats with no entry here give null, and loadFromData then guesses the format from the
    // bytes.
    default:
      return nullptr;
  }
}

QByteArray ToByteArray(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

AdPicture::AdPicture(QWidget* parent) : QLabel(parent) {
  setScaledContents(true);
  setCursor(Qt::PointingHandCursor);
  setFrameShape(QFrame::NoFrame);
}

void AdPicture::SetPictureBytes(std::string_view bytes) {
  ClearPicture();
  const PictureFormat format = DetectPictureFormat(bytes);
  if (format == PictureFormat::kNone) {
    return;
  }
  if (format == PictureFormat::kGif) {
    // The movie reads from the buffer for as long as it plays.
    movieData_ = new QBuffer(this);
    movieData_->setData(ToByteArray(bytes));
    movieData_->open(QIODevice::ReadOnly);
    movie_ = new QMovie(movieData_, "gif", this);
    movie_->start();
    // Checked after start(), which reads the first frame; a GIF that yields no frame leaves the
    // box empty.
    if (!movie_->isValid() || movie_->currentImage().isNull()) {
      ClearPicture();
      return;
    }
    setMovie(movie_);
    return;
  }
  QImage image;
  if (format == PictureFormat::kPcx) {
    image = DecodePcx(bytes);
  } else {
    image.loadFromData(ToByteArray(bytes), ReaderFormat(format));
  }
  if (!image.isNull()) {
    setPixmap(QPixmap::fromImage(image));
  }
}

// A playing movie counts even though pixmap() is then null.
bool AdPicture::HasPicture() const { return movie_ != nullptr || !pixmap().isNull(); }

void AdPicture::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    Q_EMIT Pressed();
  }
  QLabel::mousePressEvent(event);
}

void AdPicture::ClearPicture() {
  clear();
  // The movie goes before its buffer, since it reads from it.
  delete movie_;
  movie_ = nullptr;
  delete movieData_;
  movieData_ = nullptr;
}

}  // namespace keldwick
