// keldwick-cli: runs one collection job without a window.
//
//   keldwick-cli [-o FILE] [ADDRESS_FILE | -]
//
// Reads the addresses (UTF-8, one per line) from ADDRESS_FILE or standard
// input, appends the links found to FILE or to so.txt in the program
// directory, shows progress on standard error and the end message on standard
// output. Exit status: 0 all links saved, 1 some unsaved, 2 usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "collect/collection_job.h"
#include "collect/job_services.h"
#include "collect/output_file.h"
#include "collect/settings.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

constexpr std::string_view kVersion = "V120201";
constexpr std::string_view kUsage =
    "Usage: keldwick-cli [-o FILE] [ADDRESS_FILE | -]\n"
    "Searches Baidu, Sogou and Yahoo China for every address of ADDRESS_FILE\n"
    "(UTF-8, one per line; standard input when absent or \"-\") and appends the\n"
    "links found to FILE, by default so.txt in the program directory.\n"
    "\n"
    "  -o FILE     append the links to FILE\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 every link saved, 1 some links could not be saved,\n"
    "2 usage error.\n";

constexpr int kExitAllSaved = 0;
constexpr int kExitUnsaved = 1;
constexpr int kExitUsage = 2;

// Writes all of `bytes`; a single write(2) as long as the descriptor takes
// it, so a line on the terminal or in a log is never split by an interrupt.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int UsageError(std::string_view message) {
  WriteAll(STDERR_FILENO, ConcatText({"keldwick-cli: ", message,
                                      "\nTry 'keldwick-cli --help' for more information.\n"}));
  return kExitUsage;
}

// Returns the whole content of `fd`, or the errno of the failed read.
std::optional<std::string> ReadAll(int fd, int& error) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// Turns UTF-8 lines, each ended by LF or CR LF, into the GBK text the
// address box hands to a job: every line ended by CR LF, which the job's
// split reads back as the same lines (an empty line stays, a final line
// break adds none). Zero bytes cannot stand in a text and are dropped.
Text AddressText(std::string_view utf8) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (utf8.starts_with(kByteOrderMark)) utf8.remove_prefix(kByteOrderMark.size());
  std::string lines;
  while (!utf8.empty()) {
    const std::size_t lf = utf8.find('\n');
    std::string_view line = utf8.substr(0, lf);
    utf8.remove_prefix(lf == std::string_view::npos ? utf8.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    for (const char c : line) {
      if (c != '\0') lines += c;
    }
    lines += "\r\n";
  }
  return Utf8ToGbk(lines);
}

// Turns a GBK message with Windows line breaks into UTF-8 lines for a
// terminal.
std::string ForTerminal(const Text& gbk) {
  std::string utf8 = GbkToUtf8(gbk);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

class CliServices final : public JobServices {
 public:
  explicit CliServices(Text input)
      : input_(std::move(input)), progressOnTerminal_(isatty(STDERR_FILENO) == 1) {}

  Text ReadInputText() override { return input_; }

  void ShowProgress(const Text& text) override {
    if (text.empty()) return;
    const std::string utf8 = ForTerminal(text);
    if (progressOnTerminal_) {
      // Back to the line start, the new text, then clear what a longer
      // earlier text left behind.
      WriteAll(STDERR_FILENO, ConcatText({"\r", utf8, "\x1b[K"}));
      progressLineOpen_ = true;
    } else {
      WriteAll(STDERR_FILENO, ConcatText({utf8, "\n"}));
    }
  }

  void ShowMessage(const Text& text) override {
    if (progressLineOpen_) WriteAll(STDERR_FILENO, "\n");
    progressLineOpen_ = false;
    WriteAll(STDOUT_FILENO, ConcatText({ForTerminal(text), "\n"}));
  }

  void PausePoint() override {}

 private:
  Text input_;
  bool progressOnTerminal_;
  bool progressLineOpen_ = false;
};

int Run(int argc, char** argv) {
  std::optional<std::string> outputPath;
  std::optional<std::string> addressFile;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--help") {
      WriteAll(STDOUT_FILENO, kUsage);
      return kExitAllSaved;
    }
    if (!optionsEnded && arg == "--version") {
      WriteAll(STDOUT_FILENO, ConcatText({"keldwick-cli ", kVersion, "\n"}));
      return kExitAllSaved;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "-o") {
      if (i + 1 >= argc) return UsageError("option '-o' needs a file name");
      outputPath = argv[++i];
    } else if (!optionsEnded && arg.starts_with("-o")) {
      outputPath = std::string(arg.substr(2));
    } else if (!optionsEnded && arg.starts_with("-") && arg != "-") {
      return UsageError(ConcatText({"unknown option '", arg, "'"}));
    } else if (addressFile) {
      return UsageError(
          ConcatText({"more than one address file: '", *addressFile, "' and '", arg, "'"}));
    } else {
      addressFile = std::string(arg);
    }
  }
  if (outputPath && outputPath->empty()) return UsageError("option '-o' needs a file name");

  const bool fromStandardInput = !addressFile || *addressFile == "-";
  int fd = STDIN_FILENO;
  if (!fromStandardInput) {
    fd = open(addressFile->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return UsageError(
          ConcatText({"cannot read address file '", *addressFile, "': ", std::strerror(errno)}));
    }
  }
  int readError = 0;
  const std::optional<std::string> content = ReadAll(fd, readError);
  if (!fromStandardInput) close(fd);
  if (!content) {
    const std::string what = fromStandardInput ? std::string("standard input")
                                               : ConcatText({"address file '", *addressFile, "'"});
    return UsageError(ConcatText({"cannot read ", what, ": ", std::strerror(readError)}));
  }

  CliServices services(AddressText(*content));
  const Settings& settings = CurrentSettings();
  if (!outputPath) {
    outputPath = settings.outputFile.empty() ? DefaultOutputPath() : GbkToUtf8(settings.outputFile);
  }
  const JobOutcome outcome = CollectionJob(services, settings, *outputPath);
  return outcome.unsavedLinks == 0 ? kExitAllSaved : kExitUnsaved;
}

}  // namespace
}  // namespace keldwick

int main(int argc, char** argv) {
  keldwick::KeepPageBuffers();
  return keldwick::Run(argc, argv);
}
