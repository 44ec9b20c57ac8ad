#include "ui/file_words.h"

#include <cerrno>

namespace keldwick {

QString SystemErrorWords(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("文件夹不存在");
    case ENOTDIR:
      return QStringLiteral("路径中有一段不是文件夹");
    case EISDIR:
      return QStringLiteral("这是文件夹，不是文件");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有权限");
    case EROFS:
      return QStringLiteral("所在磁盘只读");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘已满");
    case ENXIO:
      return QStringLiteral("这是没有读取方的管道");
    case ETXTBSY:
    case EBUSY:
      return QStringLiteral("文件正被占用");
    case ENAMETOOLONG:
      return QStringLiteral("路径太长");
    case ELOOP:
      return QStringLiteral("符号链接循环");
    case EIO:
      return QStringLiteral("磁盘读写出错");
    default:
      return QStringLiteral("系统错误 %1").arg(error);
  }
}

QString FileStatusWords(const FileStatus& status) {
  switch (status.kind) {
    case FileStatus::Kind::kOk:
      return {};
    case FileStatus::Kind::kNotRegular:
      return QStringLiteral("不是普通文件（管道、设备或文件夹）");
    case FileStatus::Kind::kTooLarge:
      return QStringLiteral("文件太大");
    case FileStatus::Kind::kSystem:
      break;
  }
  // A missing file itself is read as "nothing there"; what reaches here
  // missing is a folder on the way.
  return SystemErrorWords(status.error);
}

}  // namespace keldwick
