// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace keldwick::test {

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the buffer in place. The test aborts when it fails, since no
  // test can run without the directory.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keldwick-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  // Removal errors are ignored so the destructor never throws.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so only one object owns and removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Binary mode returns CR LF and other bytes unchanged.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteTestFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed before the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace keldwick::test
