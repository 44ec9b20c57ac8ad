// Internal to the window: the tray measures its tooltip in GBK bytes, as the
// notification area of a GBK system did.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "text/codepage.h"
#include "text/text.h"

namespace keldwick::detail {

inline QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

inline Text ToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()).Bytes(); }

}  // namespace keldwick::detail
