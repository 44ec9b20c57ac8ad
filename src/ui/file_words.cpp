#include "ui/file_words.h"

#include <cerrno>

#include "ui/ui_text.h"

namespace keldwick {

namespace {

// The failures a person can do something about, each in words; several
// causes may share them.
struct ErrorWords {
  int error;
  const char* words;
};

constexpr ErrorWords kErrorWords[] = {
    {ENOENT, TrNoop("the folder does not exist")},
    {ENOTDIR, TrNoop("a part of the path is not a folder")},
    {EISDIR, TrNoop("this is a folder, not a file")},
    {EACCES, TrNoop("permission denied")},
    {EPERM, TrNoop("permission denied")},
    {EROFS, TrNoop("the disk is read-only")},
    {ENOSPC, TrNoop("the disk is full")},
    {EDQUOT, TrNoop("the disk is full")},
    {ENXIO, TrNoop("a pipe without a reader")},
    {ETXTBSY, TrNoop("the file is in use")},
    {EBUSY, TrNoop("the file is in use")},
    {ENAMETOOLONG, TrNoop("the path is too long")},
    {ELOOP, TrNoop("a loop of symbolic links")},
    {EIO, TrNoop("disk read or write error")},
};

}  // namespace

QString SystemErrorWords(int error) {
  for (const ErrorWords& known : kErrorWords) {
    if (known.error == error) {
      return QTr(known.words);
    }
  }
  return QTr("system error %1").arg(error);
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
