#include "ui/file_words.h"

#include <cerrno>

#include "ui/ui_text.h"

namespace keldwick {

QString SystemErrorWords(int error) {
  switch (error) {
    case ENOENT:
      return QTr("the folder does not exist");
    case ENOTDIR:
      return QTr("a part of the path is not a folder");
    case EISDIR:
      return QTr("this is a folder, not a file");
    case EACCES:
    case EPERM:
      return QTr("permission denied");
    case EROFS:
      return QTr("the disk is read-only");
    case ENOSPC:
    case EDQUOT:
      return QTr("the disk is full");
    case ENXIO:
      return QTr("a pipe without a reader");
    case ETXTBSY:
    case EBUSY:
      return QTr("the file is in use");
    case ENAMETOOLONG:
      return QTr("the path is too long");
    case ELOOP:
      return QTr("a loop of symbolic links");
    case EIO:
      return QTr("disk read or write error");
    default:
      return QTr("system error %1").arg(error);
  }
}

std::string WindowFileWords(const FileCause& cause) {
  switch (cause.kind) {
    case FileCause::Kind::kNotRegular:
      return QTr("not a plain file (a pipe, a device or a folder)").toStdString();
    case FileCause::Kind::kTooLarge:
      return QTr("the file is too large").toStdString();
    case FileCause::Kind::kSystem:
      break;
  }
  // A missing file itself is read as "nothing there"; what reaches here
  // missing is a folder on the way.
  return SystemErrorWords(cause.error).toStdString();
}

}  // namespace keldwick
