#include "settings/paths.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "text/files.h"

namespace keldwick {
namespace {

std::string XdgDirectory(const char* value, const char* home, std::string_view fallback) {
  // The XDG rules ignore a relative value, as an unset one.
  if (value != nullptr && value[0] == '/') return std::string(value) + "/keldwick";
  const std::string base = home != nullptr && home[0] != '\0' ? home : "/tmp";
  return base + "/" + std::string(fallback) + "/keldwick";
}

}  // namespace

FilePlaces ChooseFilePlaces(const std::string& programDirectory, bool installed,
                            const char* xdgDataHome, const char* xdgConfigHome, const char* home) {
  if (!installed) return {programDirectory, programDirectory};
  return {XdgDirectory(xdgDataHome, home, ".local/share"),
          XdgDirectory(xdgConfigHome, home, ".config")};
}

bool InstalledCopy(const std::string& programDirectory, const std::string& installMarker) {
  // Whether the directory can be written says nothing: an install under the
  // home directory can be written, and a copy on a read-only medium is not
  // installed.
  std::error_code ignored;
  return std::filesystem::is_regular_file(std::filesystem::path(programDirectory) / installMarker,
                                          ignored);
}

FilePlaces PlannedFilePlaces(bool& installed) {
  const std::string program = ProgramDirectory();
  // KELDWICK_INSTALL_MARKER: the marker's path from the installed
  // programs' directory, fixed by the build's install directories.
  installed = InstalledCopy(program, KELDWICK_INSTALL_MARKER);
  return ChooseFilePlaces(program, installed, std::getenv("XDG_DATA_HOME"),
                          std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

const FilePlaces& CurrentFilePlaces() {
  static const FilePlaces places = [] {
    bool installed = false;
    FilePlaces chosen = PlannedFilePlaces(installed);
    std::error_code ignored;
    std::filesystem::create_directories(chosen.dataDirectory, ignored);
    std::filesystem::create_directories(chosen.configDirectory, ignored);
    return chosen;
  }();
  return places;
}

std::string RemainingPathFor(const std::string& outputPath) {
  const std::filesystem::path output(outputPath);
  return (output.parent_path() / "keldwick-unfinished.txt").string();
}

}  // namespace keldwick
