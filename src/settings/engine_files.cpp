#include "settings/engine_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "i18n/i18n.h"
#include "settings/ini_file.h"
#include "text/text.h"
#include "text/whole_file.h"

namespace keldwick {
namespace {

// As for keldwick.ini: a file this large is no definition.
constexpr std::size_t kMostFileBytes = 1 << 20;
// More files than anybody keeps; also bounds a folder gone wrong.
constexpr std::size_t kMostFiles = 1000;

std::string Shown(std::string_view text) { return EscapeControlBytes(text, "\\x"); }

// Lines before the first section would be settings in keldwick.ini; here
// they would be lost without a word.
void ReportLinesBeforeSections(std::string_view text, const std::string& fileName,
                               std::vector<std::string>& problems) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (int lineNumber = 1; !text.empty(); ++lineNumber) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = TrimIniBlanks(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || IsIniComment(line)) continue;
    if (line.front() == '[') return;
    problems.push_back(
        Tr("%1:%2: only [engine NAME] sections belong in engines.d; settings go into keldwick.ini",
           {Shown(fileName), std::to_string(lineNumber)}));
  }
}

}  // namespace

std::string EngineFolderFor(const std::string& iniPath) {
  const std::size_t slash = iniPath.rfind('/');
  return (slash == std::string::npos ? std::string() : iniPath.substr(0, slash + 1)) + "engines.d";
}

void ApplyEngineFolder(std::vector<EngineDefinition>& engines, const std::string& folder,
                       std::vector<std::string>& problems) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    if (errno != ENOENT) {
      problems.push_back(Tr("%1: cannot read the folder (%2); its definitions are not used",
                            {Shown(folder), ErrorText(errno)}));
    }
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // A name that starts with '.' is an editor's or a copy's leftover.
    if (name.ends_with(".ini") && !name.starts_with('.')) names.emplace_back(name);
  }
  ::closedir(directory);
  std::sort(names.begin(), names.end());
  if (names.size() > kMostFiles) {
    problems.push_back(Tr("%1: more than %2 files; only the first %2 are read",
                          {Shown(folder), std::to_string(kMostFiles)}));
    names.resize(kMostFiles);
  }
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // Non-blocking and looked at first: a FIFO or a folder named x.ini
    // cannot hold the start-up.
    const FileBytes file = ReadRegularFile(path, kMostFileBytes, [](const FileCause& cause) {
      return cause.kind == FileCause::Kind::kTooLarge ? std::string(Tr("larger than 1 MiB"))
                                                      : FileCauseWords(cause);
    });
    if (!file.problem.empty()) {
      problems.push_back(
          Tr("%1: cannot read (%2); its definitions are not used", {Shown(path), file.problem}));
      continue;
    }
    ReportLinesBeforeSections(file.bytes, path, problems);
    ApplyEngineSections(engines, file.bytes, path, problems);
  }
}

}  // namespace keldwick
