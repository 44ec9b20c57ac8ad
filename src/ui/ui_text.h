// The window's texts in the reader's language: the catalogue's lookup
// (i18n/i18n.h) as a QString.
#pragma once

#include <QString>
#include <string_view>

#include "i18n/i18n.h"

namespace keldwick {

// Returns `message` (an English text of the catalogue) in the current
// language.
inline QString QTr(const char* message) {
  const std::string_view text = Tr(message);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace keldwick
