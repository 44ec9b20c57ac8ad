// The box that ends a job: its whole text, as wide as its longest line
// where the screen allows, a long text scrolling instead of running off the
// box; 确定 or Esc closes it. It never blocks the window.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

namespace keldwick {

class EndBox final : public QDialog {
  Q_OBJECT

 public:
  EndBox(const QString& text, QWidget* parent);

  QString text() const { return text_; }
  QPushButton* OkButton() const { return okButton_; }

 private:
  QString text_;
  QPushButton* okButton_ = nullptr;
};

}  // namespace keldwick
