// What went wrong with a file, in the window's words: the cause named, in
// Chinese, never a system text in another language.
#pragma once

#include <QString>
#include <string>

#include "text/whole_file.h"

namespace keldwick {

// Returns the cause of a failed file operation for an errno value
// ("文件夹不存在", "没有写入权限", ...); a value without words of its own gives
// "系统错误 N".
QString SystemErrorWords(int error);
// Returns the cause of a failed read or replacement (see FileWords).
std::string WindowFileWords(const FileCause& cause);

}  // namespace keldwick
