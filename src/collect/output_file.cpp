/*
 * Appends text lines to the end of a file and hands back the ones that could not be written.
 */
#include "collect/output_file.h"

#include "collect/paths.h"
#include "text/files.h"

namespace keldwick {

std::string DefaultOutputPath() { return CurrentFilePlaces().dataDirectory + "/so.txt"; }

TextList AppendLines(const std::string& path, const TextList& lines) {
  const FileNumber file = OpenFile(path, 6);
  // A zero file number means the open failed, so every line counts as unwritten.
  if (file == 0) return lines;
  SeekToEnd(file);
  TextList unwritten;
  for (const Text& line : lines) {
    if (!WriteLine(file, {line})) unwritten.push_back(line);
  }
  CloseFile(file);
  return unwritten;
}

}  // namespace keldwick
