// keldwick-cli: runs one collection job without a window.
//
//   keldwick-cli [-o FILE] [--engines LIST] [--proxy URL | --proxies FILE]
//                [--csv FILE] [--remaining FILE] [--stats-json FILE] [ADDRESS_FILE | -]
//   keldwick-cli --list-engines
//
// Reads the addresses (UTF-8, one per line) from ADDRESS_FILE or standard
// input, appends the links found to FILE or to so.txt in the program
// directory, shows progress on standard error and the end message on standard
// output, then what each engine gave as a table on standard error (or as JSON
// in a file). Exit status: 0 all links saved, 1 some unsaved, 2 usage error,
// a proxy or another setting given but refused, or no engine that can run
// (nothing requested), 3 an engine blocked the walk
// (every link saved), 4 a page request failed or a page could not be read
// (every link saved, no block), 128 + the signal when stopped by SIGINT or
// SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/job_services.h"
#include "http/proxy_url.h"
#include "job/collection_job.h"
#include "job/engine_tallies.h"
#include "job/output_file.h"
#include "job/unfinished.h"
#include "settings/engine_definition.h"
#include "settings/paths.h"
#include "settings/proxy_list.h"
#include "settings/query_template.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "text/text.h"
#include "text/whole_file.h"
#include "version/version.h"

namespace keldwick {
namespace {

constexpr std::string_view kVersion = kVersionTag;
constexpr std::string_view kUsage =
    "Usage: keldwick-cli [-o FILE] [ADDRESS_FILE | -]\n"
    "       keldwick-cli [-o FILE] [--engines LIST] [--proxy URL | --proxies FILE]\n"
    "                    [--csv FILE] [--queries FILE] [--skip-known] [--per-host N]\n"
    "                    [--parallel-engines] [--remaining FILE] [--stats-json FILE]\n"
    "                    [ADDRESS_FILE | -]\n"
    "       keldwick-cli --list-engines\n"
    "Searches the chosen engines (by default Baidu, Sogou, 360 and Bing) for\n"
    "every address of ADDRESS_FILE (UTF-8, one per line; standard input when\n"
    "absent or \"-\") and appends the links found to FILE, by default so.txt\n"
    "(where it is, and keldwick.ini, is said at the end of this help).\n"
    "\n"
    "  -o FILE          append the links to FILE\n"
    "  --engines LIST   the engines to run, in order, separated by commas\n"
    "                   (default: the setting engines, \"baidu-current,\n"
    "                   sogou-current, so360, bing-cn\"; the classic baidu,\n"
    "                   sogou and yahoo read only their pages of years ago)\n"
    "  --proxy URL      send every request through URL: http://HOST:PORT or\n"
    "                   socks5h://HOST:PORT, optionally with USER:PASSWORD@;\n"
    "                   a proxy that is given (here, in keldwick.ini or in\n"
    "                   KELDWICK_PROXY) but not usable stops the job before\n"
    "                   any request, with exit status 2\n"
    "  --proxies FILE   spread the walks over the proxies of FILE, one URL a\n"
    "                   line (\"direct\": no proxy, # starts a comment): each\n"
    "                   engine walks as many addresses at once as FILE has\n"
    "                   entries; a proxy an engine blocks is set aside for\n"
    "                   blockCooldown seconds and the page asked again through\n"
    "                   another (see the README); not with --proxy\n"
    "  --csv FILE       also append every link as a CSV row\n"
    "                   time,engine,address,page,link,query to FILE\n"
    "  --remaining FILE when the job ends or is stopped (SIGINT, SIGTERM), write\n"
    "                   the addresses not walked on every engine (for every\n"
    "                   query template) to FILE, one per line, each with the\n"
    "                   engines and templates that did finish it, so that\n"
    "                   'keldwick-cli FILE' makes only the walks left\n"
    "  --stats-json FILE\n"
    "                   write what each engine gave to FILE as JSON instead of\n"
    "                   the table on standard error (see below)\n"
    "  --list-engines   list every known engine: name, caption, url, the keys\n"
    "                   that read its results (link, or result, result-url and\n"
    "                   title when given), and where it was defined, then exit\n"
    "  --queries FILE   search every address once per query template in FILE\n"
    "                   (UTF-8, one per line), where {address} stands for the\n"
    "                   address, e.g. {address} 留言板 (default: the setting\n"
    "                   queries, \"{address}\")\n"
    "  --skip-known     append only links that are not in the output file yet\n"
    "                   and were not appended earlier in the job\n"
    "  --per-host N     append at most N links per host (without www., any\n"
    "                   case) over the job and, with --skip-known, over the\n"
    "                   output file; 0: no limit\n"
    "  --parallel-engines\n"
    "                   walk the engines of an address at the same time (the\n"
    "                   file gets the same lines in the same order)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Engines are defined in [engine NAME] sections of keldwick.ini (see the\n"
    "manual page keldwick-cli(1) and the README); the settings engines, proxy, caFile\n"
    "and csvFile, or KELDWICK_ENGINES, KELDWICK_PROXY, KELDWICK_CA_FILE and\n"
    "KELDWICK_CSV_FILE, give the defaults of the options.\n"
    "\n"
    "Why page requests failed is named on standard error, once per engine and\n"
    "reason.\n"
    "\n"
    "At the end (also when stopped) a table on standard error says what each\n"
    "engine gave: addresses walked, pages fetched, result links seen, links\n"
    "that passed the address filter, links appended, links skipped as known or\n"
    "over the per-host limit, failed pages (their reasons on a line below),\n"
    "pages whose markup was not read, and blocks.\n"
    "\n"
    "Exit status:\n"
    "  0  every link saved, every page reached and read\n"
    "  1  some links, the remaining addresses or the statistics could not be\n"
    "     saved\n"
    "  2  usage error, a proxy or another setting given but refused, or no\n"
    "     engine that can run (nothing was requested)\n"
    "  3  an engine blocked the search (every link saved)\n"
    "  4  some page requests failed (no answer, or a status other than 200),\n"
    "     or a page could not be read (its markup is not what the engine's\n"
    "     definition reads); every link saved and no engine blocked, so the\n"
    "     results may be incomplete\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM)\n";

constexpr int kExitAllSaved = 0;
constexpr int kExitUnsaved = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBlocked = 3;
constexpr int kExitIncomplete = 4;

// An address list larger than this is refused rather than read into memory;
// it also ends an endless input such as /dev/zero.
constexpr std::size_t kMostAddressBytes = std::size_t{64} << 20;

// Writes all of `bytes`; a single write(2) as long as the descriptor takes
// it, so a line on the terminal or in a log is never split by an interrupt.
// Returns false when the descriptor fails (a closed pipe, a full disk).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Returns `utf8` with every control byte (an address or a path may hold any)
// shown as \xNN, so that it cannot move the cursor or change the terminal.
std::string Escaped(std::string_view utf8) { return EscapeControlBytes(utf8, "\\x"); }

// The end of --help: where this copy keeps its files, and why there.
std::string FilesOfThisCopy() {
  bool installed = false;
  const FilePlaces places = PlannedFilePlaces(installed);
  return ConcatText({"\nFiles of this copy (",
                     installed ? "an installed copy: the XDG data and configuration directories"
                               : "not installed: beside the program",
                     "):\n  keldwick.ini  ", Escaped(places.configDirectory + "/keldwick.ini"),
                     "\n  so.txt        ", Escaped(places.dataDirectory + "/so.txt"), "\n"});
}

int UsageError(std::string_view message) {
  WriteAll(STDERR_FILENO, ConcatText({"keldwick-cli: ", Escaped(message),
                                      "\nTry 'keldwick-cli --help' for more information.\n"}));
  return kExitUsage;
}

// Returns the whole content of `fd`, or why it could not be read: the text
// of the failed read's errno, or that it is too large.
std::optional<std::string> ReadAll(int fd, std::string& error) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kMostAddressBytes) {
      error = "larger than 64 MiB, which no address list needs";
      return std::nullopt;
    }
  }
}

// Turns UTF-8 lines, each ended by LF or CR LF, into the text the address
// box hands to a job: every line ended by CR LF, which the job's split reads
// back as the same lines (an empty line stays, a final line break adds none),
// and "?" for each character GBK cannot hold and each byte that is not UTF-8.
// Zero bytes cannot stand in a text and are dropped.
std::string AddressText(std::string_view utf8) {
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
  return FitToGbk(lines);
}

// Turns a message with Windows line breaks into lines for a terminal, other
// control bytes escaped.
std::string ForTerminal(std::string_view rest) {
  std::string out;
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    out += Escaped(rest.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += '\n';
    rest.remove_prefix(end + 2);
  }
}

// A closed descriptor 0, 1 or 2 would be handed out again by the next open,
// and progress would land in the output file; /dev/null takes its place.
void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// Set by the first SIGINT or SIGTERM; the job stops before its next page,
// so that the output ends with whole lines. A second signal ends the
// program at once, as without a handler.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The handler stays for both signals, and the second of them, of either
// kind, puts both back to their default and is raised again: it ends the
// program when the handler returns. Putting them back at the first signal
// instead would lose a second one already caught but not yet handled, which
// is how a thread sanitizer delivers signals.
extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, signal)) return;
  struct sigaction fallBack {};
  fallBack.sa_handler = SIG_DFL;
  sigemptyset(&fallBack.sa_mask);
  sigaction(SIGINT, &fallBack, nullptr);
  sigaction(SIGTERM, &fallBack, nullptr);
  raise(signal);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The other stop signal waits until the handler has put both back.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

class CliServices final : public JobServices {
 public:
  explicit CliServices(std::string input)
      : input_(std::move(input)), progressOnTerminal_(isatty(STDERR_FILENO) == 1) {}

  std::string ReadInputText() override { return input_; }

  // Once standard error fails (its reader is gone), progress stops and the
  // job goes on.
  void ShowProgress(const std::string& text) override {
    if (text.empty() || progressFailed_) return;
    const std::string utf8 = ForTerminal(text);
    if (progressOnTerminal_) {
      // Back to the line start, the new text, then clear what a longer
      // earlier text left behind.
      progressFailed_ = !WriteAll(STDERR_FILENO, ConcatText({"\r", utf8, "\x1b[K"}));
      progressLineOpen_ = true;
    } else {
      progressFailed_ = !WriteAll(STDERR_FILENO, ConcatText({utf8, "\n"}));
    }
  }

  // A notice stays on its own line, also on a terminal.
  void ShowNotice(const std::string& text) override {
    if (text.empty()) return;
    const std::string utf8 = ForTerminal(text);
    if (progressOnTerminal_) {
      WriteAll(STDERR_FILENO, ConcatText({"\r", utf8, "\x1b[K\n"}));
      progressLineOpen_ = false;
    } else {
      WriteAll(STDERR_FILENO, ConcatText({utf8, "\n"}));
    }
  }

  void ShowMessage(const std::string& text) override {
    if (progressLineOpen_ && !progressFailed_) WriteAll(STDERR_FILENO, "\n");
    progressLineOpen_ = false;
    WriteAll(STDOUT_FILENO, ConcatText({ForTerminal(text), "\n"}));
  }

  void PausePoint() override {}

  std::string EngineChoiceHint(const std::string& name) override {
    return "可用 --engines " + name + " 或 keldwick.ini 中的 engines 设置改选";
  }

  bool StopRequested() override { return stopSignal.load() != 0; }

 private:
  std::string input_;
  bool progressOnTerminal_;
  bool progressLineOpen_ = false;
  bool progressFailed_ = false;
};

// Writes the addresses left undone to `remainingPath` (when given) and, for
// a stopped job, says on standard error what it left; false when the file
// could not be written.
bool ReportRemaining(const JobOutcome& outcome, const std::optional<std::string>& remainingPath) {
  const std::vector<std::string>& lines = outcome.remaining;
  bool written = true;
  if (remainingPath) {
    // A device or FIFO named here is written into, never replaced.
    const FileStatus status =
        WriteUnfinishedAddresses(*remainingPath, outcome.left, SpecialTarget::kWriteInPlace);
    written = status.Ok();
    if (!written) {
      WriteAll(STDERR_FILENO,
               ConcatText({"keldwick-cli: cannot write the remaining addresses to '",
                           *remainingPath, "': ", DescribeFileStatus(status), "\n"}));
    }
  }
  if (!outcome.stopped) return written;
  std::string said = ConcatText({"keldwick-cli: stopped; ", std::to_string(lines.size()),
                                 " address(es) not walked on every engine"});
  if (remainingPath && written) {
    said += ConcatText({", written to '", *remainingPath, "'\n"});
  } else {
    said += lines.empty() ? "\n" : ":\n";
    for (const std::string& line : lines) said += ConcatText({"  ", Escaped(line), "\n"});
  }
  WriteAll(STDERR_FILENO, said);
  return written;
}

// The table on standard error, or the JSON file; false when the file could
// not be written.
bool ReportTallies(const JobOutcome& outcome, const std::optional<std::string>& statsPath) {
  if (!statsPath) {
    // Names come from keldwick.ini: each line is escaped on its own.
    const std::string table = TallyTable(outcome.engines);
    std::string shown;
    for (std::size_t at = 0; at < table.size();) {
      const std::size_t end = table.find('\n', at);
      shown += Escaped(std::string_view(table).substr(at, end - at)) + "\n";
      at = end == std::string::npos ? table.size() : end + 1;
    }
    WriteAll(STDERR_FILENO, shown);
    return true;
  }
  // Written whole, so that a reader never sees half a file; a device or FIFO
  // (/dev/stdout, a pipe) is written into, never replaced.
  const FileStatus status = ReplaceWholeFile(
      *statsPath, TalliesJson(outcome.engines, outcome.stopped), SpecialTarget::kWriteInPlace);
  if (status.Ok()) return true;
  WriteAll(STDERR_FILENO,
           ConcatText({"keldwick-cli: cannot write the statistics to '", Escaped(*statsPath),
                       "': ", DescribeFileStatus(status), "\n"}));
  return false;
}

// Reads the query templates of `path` into `settings`; returns why they
// cannot be used, or "".
std::string ReadQueries(const std::string& path, Settings& settings) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ConcatText({"cannot read query file '", path, "': ", std::strerror(errno)});
  std::string error;
  const std::optional<std::string> content = ReadAll(fd, error);
  close(fd);
  if (!content) return ConcatText({"cannot read query file '", path, "': ", error});
  std::string_view rest = *content;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
    });
    const bool gbk = FitsGbk(line);
    if (control || !gbk) {
      return ConcatText(
          {"query file '", path, "', line ", std::to_string(number), ": ",
           control ? "a control byte" : "not UTF-8, or characters without a GBK form"});
    }
  }
  settings.queries = SplitQueryTemplates(*content, '\n');
  return "";
}

// One line per known engine: name, caption, url, the keys that read its
// results, where it was defined, and why it does not run when it does not.
int ListEngines(const Settings& settings) {
  std::string out;
  for (const EngineDefinition& engine : settings.engineDefinitions) {
    std::string reads;
    if (!engine.result.empty()) {
      reads = engine.title.empty() ? "result, result-url" : "result, result-url, title";
    } else if (!engine.link.empty()) {
      reads = "link";
    }
    out += engine.name + "\t" + EngineLabel(engine) + "\t" + engine.url + "\t" + reads + "\t" +
           engine.origin;
    if (!engine.problems.empty()) out += "\t(not usable: " + engine.problems.front() + ")";
    out += "\n";
  }
  WriteAll(STDOUT_FILENO, out);
  return kExitAllSaved;
}

// Returns "" when every engine of `list` is known and usable, else why not.
std::string EngineListProblem(const Settings& settings, std::string_view list) {
  const std::vector<std::string> names = EngineNames(list);
  if (names.empty()) return "option '--engines' needs at least one engine name";
  for (const std::string& name : names) {
    const EngineDefinition* engine = FindEngine(settings.engineDefinitions, name);
    if (engine == nullptr) {
      // "engines = baidu  # note" names an engine "baidu  # note".
      if (name.find('#') != std::string::npos) {
        return "unknown engine '" + name +
               "': did you mean a comment? Only a line whose first non-blank character is # "
               "or ; is a comment";
      }
      return "unknown engine '" + name + "' (keldwick-cli --list-engines shows them)";
    }
    if (!engine->problems.empty())
      return "engine '" + name + "' cannot run: " + engine->problems.front();
  }
  return "";
}

int Run(int argc, char** argv) {
  std::optional<std::string> engineList;
  std::optional<std::string> proxy;
  std::optional<std::string> csvPath;
  std::optional<std::string> remainingPath;
  std::optional<std::string> statsPath;
  std::optional<std::string> queriesPath;
  std::optional<std::string> proxiesPath;
  bool listEngines = false;
  std::optional<std::string> outputPath;
  std::optional<std::string> addressFile;
  bool parallelEngines = false;
  bool skipKnown = false;
  std::optional<std::string> perHost;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--help") {
      WriteAll(STDOUT_FILENO, ConcatText({kUsage, FilesOfThisCopy()}));
      return kExitAllSaved;
    }
    if (!optionsEnded && arg == "--version") {
      WriteAll(STDOUT_FILENO, ConcatText({"keldwick-cli ", kVersion, "\n"}));
      return kExitAllSaved;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--parallel-engines") {
      parallelEngines = true;
    } else if (!optionsEnded && arg == "--skip-known") {
      skipKnown = true;
    } else if (!optionsEnded && arg == "--per-host") {
      if (i + 1 >= argc) return UsageError("option '--per-host' needs a number");
      perHost = argv[++i];
    } else if (!optionsEnded && arg == "-o") {
      if (i + 1 >= argc) return UsageError("option '-o' needs a file name");
      outputPath = argv[++i];
    } else if (!optionsEnded && (arg == "--engines" || arg == "--proxy" || arg == "--csv")) {
      if (i + 1 >= argc) return UsageError(ConcatText({"option '", arg, "' needs a value"}));
      (arg == "--engines" ? engineList : arg == "--proxy" ? proxy : csvPath) = argv[++i];
    } else if (!optionsEnded &&
               (arg == "--remaining" || arg == "--queries" || arg == "--proxies")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return UsageError(ConcatText({"option '", arg, "' needs a file name"}));
      }
      (arg == "--remaining" ? remainingPath
       : arg == "--queries" ? queriesPath
                            : proxiesPath) = argv[++i];
    } else if (!optionsEnded && arg == "--stats-json") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return UsageError("option '--stats-json' needs a file name");
      }
      statsPath = argv[++i];
    } else if (!optionsEnded && arg == "--list-engines") {
      listEngines = true;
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
  if (csvPath && csvPath->empty()) return UsageError("option '--csv' needs a file name");
  // Known before the job, not lost after it.
  if (statsPath) {
    // Through links to their final target, as the file will be written.
    const FileStatus status = ReplaceableStatus(*statsPath, SpecialTarget::kWriteInPlace);
    if (!status.Ok()) {
      return UsageError(ConcatText(
          {"cannot write the statistics to '", *statsPath, "': ", DescribeFileStatus(status)}));
    }
  }
  Settings settings = CurrentSettings();
  if (listEngines) return ListEngines(settings);
  if (engineList) {
    const std::string problem = EngineListProblem(settings, *engineList);
    if (!problem.empty()) return UsageError(problem);
    settings.engines = *engineList;
    ForgetRefusal(settings, "engines");
  }
  if (proxy) {
    if (const std::optional<std::string> problem = ProxyUrlProblem(*proxy)) {
      return UsageError(ConcatText({"option '--proxy': '", ProxyWithoutPassword(*proxy),
                                    "' is not a proxy URL: ", *problem}));
    }
    settings.proxy = FitToGbk(*proxy);
    settings.proxyRefused.clear();
  }
  if (proxiesPath) {
    if (proxy) return UsageError("options '--proxy' and '--proxies' cannot be given together");
    ProxyList list = ReadProxyFile(*proxiesPath);
    if (!list.problem.empty()) return UsageError(list.problem);
    settings.proxies = std::move(list.entries);
    ForgetRefusal(settings, "proxies");
  }
  // A proxy given in keldwick.ini or the environment but refused there
  // (already reported) must not turn into direct requests.
  if (const std::string refusal = ProxyRefusal(settings); !refusal.empty()) {
    WriteAll(STDERR_FILENO, ConcatText({"keldwick-cli: no request is made without the proxy "
                                        "that was given: ",
                                        Escaped(refusal), "\n"}));
    return kExitUsage;
  }
  if (csvPath) {
    settings.csvFile = *csvPath;
    ForgetRefusal(settings, "csvFile");
  }
  if (parallelEngines) {
    settings.parallelEngines = true;
    ForgetRefusal(settings, "parallelEngines");
  }
  if (skipKnown) {
    settings.skipKnown = true;
    ForgetRefusal(settings, "skipKnown");
  }
  if (perHost) {
    const std::string_view digits = *perHost;
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return UsageError(ConcatText(
          {"option '--per-host' needs a whole number of links (0: no limit), not '", digits, "'"}));
    }
    settings.perHost = std::stoi(*perHost);
    ForgetRefusal(settings, "perHost");
  }
  if (queriesPath) {
    const std::string problem = ReadQueries(*queriesPath, settings);
    if (!problem.empty()) return UsageError(problem);
    ForgetRefusal(settings, "queries");
  }
  // A value refused in keldwick.ini or the environment (already reported)
  // must not turn into its default: a search host the user replaced would
  // get the addresses.
  if (const std::string refusal = SettingsRefusal(settings); !refusal.empty()) {
    WriteAll(STDERR_FILENO,
             ConcatText({"keldwick-cli: no request is made with a setting that was refused: ",
                         Escaped(refusal), "\n"}));
    return kExitUsage;
  }
  if (const std::string problem = NoEngineProblem(settings); !problem.empty()) {
    return UsageError(ConcatText({"no engine can run: ", problem}));
  }

  const bool fromStandardInput = !addressFile || *addressFile == "-";
  int fd = STDIN_FILENO;
  if (!fromStandardInput) {
    fd = open(addressFile->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return UsageError(
          ConcatText({"cannot read address file '", *addressFile, "': ", std::strerror(errno)}));
    }
  }
  std::string readError;
  const std::optional<std::string> content = ReadAll(fd, readError);
  if (!fromStandardInput) close(fd);
  if (!content) {
    const std::string what = fromStandardInput ? std::string("standard input")
                                               : ConcatText({"address file '", *addressFile, "'"});
    return UsageError(ConcatText({"cannot read ", what, ": ", readError}));
  }

  // A remaining file that records finished walks: only the walks left are
  // made.
  JobEnvironment environment;
  std::vector<UnfinishedAddress> resumed;
  std::string addresses = *content;
  if (RecordsFinishedWalks(*content)) {
    resumed = ParseUnfinishedAddresses(*content);
    addresses.clear();
    for (const UnfinishedAddress& address : resumed) {
      addresses += address.address + "\n";
    }
  }
  CliServices services(AddressText(addresses));
  if (!outputPath) {
    outputPath = settings.outputFile.empty() ? DefaultOutputPath() : settings.outputFile;
  }
  CatchStopSignals();
  const JobOutcome outcome = CollectionJob(services, settings, *outputPath, environment, resumed);
  if (outcome.noAddresses) return kExitUsage;
  const bool remainingWritten = ReportRemaining(outcome, remainingPath);
  if (!ReportTallies(outcome, statsPath) || !remainingWritten) return kExitUnsaved;
  if (outcome.stopped) return 128 + stopSignal.load();
  if (outcome.unsavedLinks != 0 || outcome.unsavedRows != 0) return kExitUnsaved;
  if (!outcome.blocked.empty()) return kExitBlocked;
  // "Nothing reached" is told apart from "nothing found".
  return outcome.failedRequests > 0 || !outcome.unread.empty() ? kExitIncomplete : kExitAllSaved;
}

}  // namespace
}  // namespace keldwick

int main(int argc, char** argv) {
  keldwick::KeepPageBuffers();
  // A reader that leaves (`| head -1`) makes writes fail with EPIPE, which
  // each writer handles, instead of ending the job without a word.
  signal(SIGPIPE, SIG_IGN);
  keldwick::KeepStandardDescriptorsTaken();
  return keldwick::Run(argc, argv);
}
