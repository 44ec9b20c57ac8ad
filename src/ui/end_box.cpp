#include "ui/end_box.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/ui_text.h"

namespace keldwick {

EndBox::EndBox(const QString& text, QWidget* parent) : QDialog(parent), text_(text) {
  setObjectName(QStringLiteral("MessageBox"));
  setWindowTitle(QTr("Information:"));
  setModal(false);

  // The job's lines end in CR LF.
  QString shown = text;
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  auto* label = new QLabel(shown);
  label->setObjectName(QStringLiteral("MessageText"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Selectable, so that a path or an address can be copied out of it.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("MessageScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lines wrap; only a word wider than the box (a long path) scrolls.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  scroll->setWidget(label);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  okButton_ = buttons->button(QDialogButtonBox::Ok);
  okButton_->setText(QTr("OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addWidget(buttons);

  // As wide as the longest line, up to most of the screen, where longer
  // lines wrap; as tall as the text, up to half the screen, where it scrolls.
  const QScreen* screen = parent != nullptr && parent->screen() != nullptr
                              ? parent->screen()
                              : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QFontMetrics metrics(label->font());
  int longest = 0;
  for (const QString& line : shown.split(QLatin1Char('\n'))) {
    longest = std::max(longest, metrics.horizontalAdvance(line));
  }
  const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
  const int width = std::clamp(longest + 4, 240, area.width() * 4 / 5 - scrollBar - 40);
  const int height = label->heightForWidth(width);
  const int most = area.height() / 2;
  if (height > most) {
    scroll->setMinimumSize(width + scrollBar, most);
  } else {
    scroll->setMinimumSize(width, std::max(height, metrics.height()));
  }
  adjustSize();
}

}  // namespace keldwick
