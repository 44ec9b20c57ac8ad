// A fresh directory under the system's temporary folder, removed with all its
// content when the owner ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace keldwick::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "keldwick-text-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; when it fails, path_ stays empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Removal only runs when a directory was made; the error code keeps the destructor from
    // throwing.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  const std::string& Path() const { return path_; }
  // The name is joined with a single '/' and is not checked.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // `{}` is the end iterator; a file that cannot be opened reads as "".
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of the statement; a file that cannot be
  // created is silently left unwritten.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace keldwick::testing
