// The advertisement picture box: shows picture bytes (BMP, JPEG, icon,
// cursor, GIF played when animated, PCX) stretched over the whole box, shows
// the hand pointer, and reports left presses.
#pragma once

#include <string_view>

#include <QLabel>

class QBuffer;
class QMovie;

namespace keldwick {

class AdPicture : public QLabel {
  Q_OBJECT

 public:
  explicit AdPicture(QWidget* parent = nullptr);

  // Replaces the picture with the one `bytes` hold; bytes of no recognised
  // format, or that do not decode, leave the box empty.
  void SetPictureBytes(std::string_view bytes);
  // Returns whether a picture (still or moving) is shown.
  bool HasPicture() const;
  // Returns the playing animation, or null for a still picture or none.
  QMovie* Movie() const { return movie_; }

 Q_SIGNALS:
  // Emitted when the left mouse button goes down over the box.
  void Pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void ClearPicture();

  QMovie* movie_ = nullptr;
  QBuffer* movieData_ = nullptr;
};

}  // namespace keldwick
