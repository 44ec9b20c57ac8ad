/*
 * Decides where data and configuration files live: beside the program when a probe file can be
 * created there, otherwise in XDG directories. The choice is made once per process, and the chosen
 * directories are created then.
 */
#include "collect/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "text/files.h"

namespace keldwick {
namespace {

// Example: value "/x" gives "/x/keldwick"; a null value with home "/home/u" and ".config" gives
// "/home/u/.config/keldwick"; an empty home uses "/tmp".
std::string XdgDirectory(const char* value, const char* home, std::string_view fallback) {
  // The XDG rules ignore a relative value, as an unset one.
  if (value != nullptr && value[0] == '/') return std::string(value) + "/keldwick";
  const std::string base = home != nullptr && home[0] != '\0' ? home : "/tmp";
  return base + "/" + std::string(fallback) + "/keldwick";
}

}  // namespace

FilePlaces ChooseFilePlaces(const std::string& programDirectory, bool programWritable,
                            const char* xdgDataHome, const char* xdgConfigHome, const char* home) {
  if (programWritable) return {programDirectory, programDirectory};
  return {XdgDirectory(xdgDataHome, home, ".local/share"),
          XdgDirectory(xdgConfigHome, home, ".config")};
}

bool DirectoryWritable(const std::string& directory) {
  // access(W_OK) answers for the permission bits only; a read-only mount or
  // a root user on a read-only tree says more by trying.
  std::string probe = directory + "/.keldwick-write-test-XXXXXX";
  // mkstemp fills in the XXXXXX in place, so it needs the string's writable buffer.
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

const FilePlaces& CurrentFilePlaces() {
  static const FilePlaces places = [] {
    const std::string program = ProgramDirectory();
    FilePlaces chosen =
        ChooseFilePlaces(program, DirectoryWritable(program), std::getenv("XDG_DATA_HOME"),
                         std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    std::error_code ignored;
    // Errors are ignored, so a directory that cannot be made is simply missing later.
    std::filesystem::create_directories(chosen.dataDirectory, ignored);
    std::filesystem::create_directories(chosen.configDirectory, ignored);
    return chosen;
  }();
  return places;
}

std::string RemainingPathFor(const std::string& outputPath) {
  const std::filesystem::path output(outputPath);
  // "/d/out.txt" gives "/d/keldwick-unfinished.txt"; a bare file name has an empty parent and
  // gives just "keldwick-unfinished.txt".
  return (output.parent_path() / "keldwick-unfinished.txt").string();
}

}  // namespace keldwick
