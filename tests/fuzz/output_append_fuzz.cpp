// OutputFile over arbitrary lines and file contents, with the file size
// limited so that a write can stop anywhere, even inside a line. Invariants:
// the file is always what it was plus whole lines, each the escaped entry
// that was given, in order (a cut line is ended first); a call that saves
// nothing leaves the file exactly as it was; and once there is room again the
// rest is written, so that in the end every entry is one line.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "job/output_file.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick::fuzz {
namespace {

// One file in a directory of its own, made on the first input and removed at
// exit.
const std::string& OutputPath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "keldwick-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    static const std::string removed = dir;
    std::atexit([] { std::filesystem::remove_all(removed); });
    // A write past the limit fails instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    return dir + "/so.txt";
  }();
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool HasControlByte(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The file after `before` with the first `count` entries of `lines` saved.
std::string Expected(const std::string& before, const TextList& lines, std::size_t count) {
  std::string file = before;
  if (count > 0 && !before.empty() && before.back() != '\n') file += "\r\n";
  // The entries are UTF-8 and the file GBK.
  for (std::size_t i = 0; i < count; ++i) {
    file += Utf8ToGbk(EscapeControlBytes(lines[i], "%")).Bytes() + "\r\n";
  }
  return file;
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: a limit byte (0: none, else the bytes the file may grow by, plus
// one), the file's content before, a count of entries for the first call,
// then the entries, each ended by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldwick;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t limitByte = in.Byte();
  const std::string before(in.Part());
  const auto firstCall = static_cast<std::size_t>(in.Small(17));
  TextList lines;
  std::string_view rest = in.Rest();
  while (!rest.empty() && lines.size() < 16) {
    const std::size_t zero = rest.find('\0');
    lines.emplace_back(rest.substr(0, zero));
    rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
  }
  const std::size_t split = std::min(firstCall, lines.size());

  const std::string& path = fuzz::OutputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }
  OutputFile output(path);
  rlimit unlimited{};
  FUZZ_CHECK(getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
  if (limitByte != 0) {
    rlimit limit = unlimited;
    limit.rlim_cur = before.size() + limitByte - 1;
    FUZZ_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  }
  const TextList firstLines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(split));
  const TextList secondLines(lines.begin() + static_cast<std::ptrdiff_t>(split), lines.end());
  const std::int32_t savedFirst = output.Append(firstLines);
  const std::int32_t savedSecond = output.Append(secondLines);
  FUZZ_CHECK(setrlimit(RLIMIT_FSIZE, &unlimited) == 0);

  const auto saved = static_cast<std::size_t>(savedFirst + savedSecond);
  FUZZ_CHECK(saved <= lines.size());
  FUZZ_CHECK(static_cast<std::size_t>(output.Unsaved()) == lines.size() - saved);
  // The second call writes the first call's leftovers before its own lines.
  FUZZ_CHECK(savedFirst <= static_cast<std::int32_t>(split));
  FUZZ_CHECK(fuzz::ReadAll(path) == fuzz::Expected(before, lines, saved));

  output.Flush();
  FUZZ_CHECK(output.Unsaved() == 0);
  const std::string file = fuzz::ReadAll(path);
  FUZZ_CHECK(file == fuzz::Expected(before, lines, lines.size()));
  // Whole lines: after what was there, one CR LF per entry and no other
  // control byte.
  std::string_view added = std::string_view(file).substr(before.size());
  if (!lines.empty() && !before.empty() && before.back() != '\n') {
    FUZZ_CHECK(added.starts_with("\r\n"));
    added.remove_prefix(2);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t end = added.find("\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    FUZZ_CHECK(!fuzz::HasControlByte(added.substr(0, end)));
    added.remove_prefix(end + 2);
  }
  FUZZ_CHECK(added.empty());
  return 0;
}
