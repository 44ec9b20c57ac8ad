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
#include <sys/ioctl.h>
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

#include "cli/check_engines.h"
#include "cli/try_engine.h"
#include "http/proxy_url.h"
#include "i18n/i18n.h"
#include "job/collection_job.h"
#include "job/engine_tallies.h"
#include "job/job_services.h"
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
// The help, in the reader's language; option and setting names stay as
// they are typed. One text a section, each looked up in the catalogue as it
// stands.
std::string UsageSynopsis() {
  return ConcatText(
      {Tr("Usage: keldwick-cli [-o FILE] [ADDRESS_FILE | -]\n"
          "       keldwick-cli [-o FILE] [--engines LIST] [--proxy URL] [--csv FILE]\n"
          "                    [--jsonl FILE] [--queries FILE] [--skip-known] [--per-host N]\n"
          "                    [--parallel-engines] [--remaining FILE] [--stats-json FILE]\n"
          "                    [ADDRESS_FILE | -]\n"
          "       keldwick-cli --list-engines\n"),
       Tr("       keldwick-cli [--proxies FILE] [ADDRESS_FILE | -]\n"),
       Tr("       keldwick-cli [--save-pages DIR] [ADDRESS_FILE | -]\n"
          "       keldwick-cli --try-engine NAME [--address A] [--json] PAGE\n"
          "       keldwick-cli --check-engines [--engines LIST] [--proxy URL] [--query Q]\n"),
       Tr("Searches the chosen engines (by default Baidu, Sogou, 360 and Bing) for\n"
          "every address of ADDRESS_FILE (UTF-8, one per line; standard input when\n"
          "absent or \"-\") and appends the links found to FILE, by default so.txt\n"
          "(where it is, and keldwick.ini, is said at the end of this help).\n")});
}

std::string UsageOptions() {
  return ConcatText(
      {Tr("  -o FILE          append the links to FILE\n"
          "  --engines LIST   the engines to run, in order, separated by commas\n"
          "                   (default: the setting engines, \"baidu-current,\n"
          "                   sogou-current, so360, bing-cn\"; the classic baidu,\n"
          "                   sogou and yahoo read only their pages of years ago)\n"
          "  --proxy URL      send every request through URL: http://HOST:PORT or\n"
          "                   socks5h://HOST:PORT, optionally with USER:PASSWORD@;\n"
          "                   a proxy that is given (here, in keldwick.ini or in\n"
          "                   KELDWICK_PROXY) but not usable stops the job before\n"
          "                   any request, with exit status 2\n"
          "  --csv FILE       also append every link as a CSV row\n"
          "                   time,engine,address,page,link,query to FILE\n"
          "  --jsonl FILE     also append every link as one JSON object a line, with\n"
          "                   time, engine, address, query, page, link and title\n"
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
          "                   address, e.g. \"{address} guestbook\" (default: the\n"
          "                   setting queries, \"{address}\")\n"
          "  --skip-known     append only links that are not in the output file yet\n"
          "                   and were not appended earlier in the job\n"
          "  --per-host N     append at most N links per host (without www., any\n"
          "                   case) over the job and, with --skip-known, over the\n"
          "                   output file; 0: no limit\n"
          "  --parallel-engines\n"
          "                   walk the engines of an address at the same time (the\n"
          "                   file gets the same lines in the same order)\n"
          "  --help           show this help and exit\n"
          "  --version        show the version and exit\n"),
       Tr("  --proxies FILE   spread the walks over the proxies of FILE, one URL a\n"
          "                   line (\"direct\": no proxy, # starts a comment): each\n"
          "                   engine walks as many addresses at once as FILE has\n"
          "                   entries; a proxy an engine blocks is set aside for\n"
          "                   blockCooldown seconds and the page asked again through\n"
          "                   another (see the README); not with --proxy\n"),
       Tr("  --save-pages DIR keep every result page read in DIR as it arrived\n"
          "                   (ENGINE-ADDRESS-PAGE.html, with a .info file giving its\n"
          "                   URL, time, status and charset), at most the setting\n"
          "                   savePagesLimit of them (1000), the oldest removed first;\n"
          "                   a page that could not be read is kept in any case, the\n"
          "                   last 20 in keldwick-unread-pages beside the output file\n"
          "  --try-engine NAME PAGE\n"
          "                   read the saved result page PAGE (\"-\": standard input)\n"
          "                   with the definition NAME as the settings give it,\n"
          "                   without a request, and say what each key found; exit\n"
          "                   status 0 with results, 3 for a block page, 4 without\n"
          "  --address A      with --try-engine: whether the address filter keeps\n"
          "                   each link for the address A, and why not\n"
          "  --json           with --try-engine: the same as JSON\n"
          "  --check-engines  ask each chosen engine once for its first result page\n"
          "                   and show a table: reached, blocked, read, next marker,\n"
          "                   time; exit status 0 when every engine reads, 3 when one\n"
          "                   blocks, else 4\n"
          "  --query Q        with --check-engines: search for Q instead\n")});
}

// Where the options' defaults come from, and what the end of a job says.
std::string UsageNotes() {
  return ConcatText(
      {Tr("Engines are defined in [engine NAME] sections of keldwick.ini (see the\n"
          "manual page keldwick-cli(1) and the README); the settings engines, proxy, caFile\n"
          "and csvFile, or KELDWICK_ENGINES, KELDWICK_PROXY, KELDWICK_CA_FILE and\n"
          "KELDWICK_CSV_FILE, give the defaults of the options.\n"),
       "\n",
       Tr("Definitions may also be kept in *.ini files of the folder engines.d\n"
          "beside keldwick.ini, read in name order before its own sections.\n"),
       "\n",
       Tr("Why page requests failed is named on standard error, once per engine and\n"
          "reason.\n"),
       "\n",
       Tr("At the end (also when stopped) a table on standard error says what each\n"
          "engine gave: addresses walked, pages fetched, result links seen, links\n"
          "that passed the address filter, links appended, links skipped as known or\n"
          "over the per-host limit, failed pages (their reasons on a line below),\n"
          "pages whose markup was not read, and blocks.\n"),
       "\n"});
}

std::string UsageExitStatus() {
  return ConcatText(
      {Tr("Exit status:\n"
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
          "  128+N  stopped by signal N (SIGINT, SIGTERM)\n"),
       Tr("\nMessages are in Chinese, or in English when the locale asks for it\n"
          "(LANGUAGE, LC_ALL, LC_MESSAGES or LANG of en_*, e.g. LANG=en_US.UTF-8).\n")});
}

std::string Usage() {
  return ConcatText({UsageSynopsis(), "\n", UsageOptions(), "\n", UsageNotes(), UsageExitStatus()});
}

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
  return ConcatText(
      {"\n",
       installed ? Tr("Files of this copy (an installed copy: the XDG data and configuration "
                      "directories):")
                 : Tr("Files of this copy (not installed: beside the program):"),
       "\n  keldwick.ini  ", Escaped(places.configDirectory + "/keldwick.ini"),
       "\n  so.txt        ", Escaped(places.dataDirectory + "/so.txt"), "\n"});
}

int UsageError(std::string_view message) {
  WriteAll(STDERR_FILENO,
           ConcatText({"keldwick-cli: ", Escaped(message), "\n",
                       Tr("Try 'keldwick-cli --help' for more information."), "\n"}));
  return kExitUsage;
}

// Returns the whole content of `fd`, or why it could not be read: the text
// of the failed read's errno, or that it is too large.
std::optional<std::string> ReadAll(int fd, std::string& error) {
  FileBytes read = ReadDescriptor(fd, kMostAddressBytes, [](const FileCause& cause) {
    return cause.kind == FileCause::Kind::kTooLarge
               ? std::string(Tr("larger than 64 MiB, which no address list needs"))
               : ErrorText(cause.error);
  });
  if (read.problem.empty()) return std::move(read.bytes);
  error = std::move(read.problem);
  return std::nullopt;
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

// Returns the first of `utf8` that a terminal shows in `columns` columns.
std::string FitColumns(std::string_view utf8, std::size_t columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    std::size_t next = end + 1;
    while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
    used += DisplayWidth(utf8.substr(end, next - end));
    if (used > columns) break;
    end = next;
  }
  return std::string(utf8.substr(0, end));
}

// Columns of the terminal on `fd`; 80 when it does not say.
std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

class CliServices final : public JobServices {
 public:
  explicit CliServices(std::string input)
      : input_(std::move(input)), progressOnTerminal_(isatty(STDERR_FILENO) == 1) {}

  std::string ReadInputText() override { return input_; }

  // Once standard error fails (its reader is gone), progress stops and the
  // job goes on. On a terminal one line, kept up to date in place, says
  // where the job stands; elsewhere (a log, a pipe) each progress text is a
  // line of its own.
  void ShowProgress(const std::string& text) override {
    if (text.empty() || progressFailed_) return;
    if (progressOnTerminal_) {
      DrawStanding();
    } else {
      progressFailed_ = !WriteAll(STDERR_FILENO, ConcatText({ForTerminal(text), "\n"}));
    }
  }

  void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) override {
    walk_ = caption + " " + query;
    page_ = page;
  }

  void ShowTallies(const std::vector<EngineTally>& engines, const JobProgress& progress) override {
    links_ = 0;
    for (const EngineTally& tally : engines) links_ += tally.linksAppended;
    progress_ = progress;
    if (progressOnTerminal_ && progressLineOpen_) DrawStanding();
  }

  // A notice stays on its own line, also on a terminal, where the progress
  // line then comes back below it.
  void ShowNotice(const std::string& text) override {
    if (text.empty()) return;
    const std::string utf8 = ForTerminal(text);
    if (progressOnTerminal_) {
      WriteAll(STDERR_FILENO, ConcatText({"\r", utf8, "\x1b[K\n"}));
      progressLineOpen_ = false;
      if (page_ > 0 && !progressFailed_) DrawStanding();
    } else {
      WriteAll(STDERR_FILENO, ConcatText({utf8, "\n"}));
    }
  }

  void ShowOutcome(const std::string& line) override { outcome_ = line; }

  void ShowMessage(const std::string& text) override {
    EndProgressLine();
    WriteAll(STDOUT_FILENO, ConcatText({ForTerminal(WithOutcomeLine(text, outcome_)), "\n"}));
  }

  void PausePoint() override {}

  std::string EngineChoiceHint(const std::string& name) override {
    return Tr("%1 can be chosen instead with --engines %1 or the engines setting in keldwick.ini",
              {name});
  }

  bool StopRequested() override { return stopSignal.load() != 0; }

  // Ends the progress line, so that what follows (the stop message, the
  // table) starts on a line of its own.
  void EndProgressLine() {
    if (progressLineOpen_ && !progressFailed_) WriteAll(STDERR_FILENO, "\n");
    progressLineOpen_ = false;
  }

 private:
  // "[###-------] 3 / 10 个网址，已保存 12 条链接，剩余约 45 秒，百度 a.example
  // 第 4 页", cut to the terminal's width so that it stays on one row.
  void DrawStanding() {
    constexpr int kCells = 10;
    const std::int32_t total = std::max(progress_.addressesTotal, 0);
    const std::int32_t done = std::clamp(progress_.addressesDone, 0, total);
    const int filled = total > 0 ? static_cast<int>(std::int64_t{done} * kCells / total) : 0;
    const std::string line = ConcatText(
        {"[", std::string(static_cast<std::size_t>(filled), '#'),
         std::string(static_cast<std::size_t>(kCells - filled), '-'), "] ",
         Escaped(StandingText(done, total, links_, progress_.secondsLeft, walk_, page_))});
    const std::size_t columns = TerminalColumns(STDERR_FILENO);
    progressFailed_ = !WriteAll(
        STDERR_FILENO,
        ConcatText({"\r", FitColumns(line, columns > 1 ? columns - 1 : columns), "\x1b[K"}));
    progressLineOpen_ = true;
  }

  std::string input_;
  bool progressOnTerminal_;
  bool progressLineOpen_ = false;
  bool progressFailed_ = false;
  std::string outcome_;  // what came of the job, for the end message
  // Where the job stands, for the terminal's progress line.
  JobProgress progress_;
  std::int64_t links_ = 0;
  std::string walk_;  // the engine's caption and the query
  std::int32_t page_ = 0;
};

// Writes the addresses left undone to `remainingPath` (when given) and, for
// a stopped job, says on standard error what it left; false when the file
// could not be written.
bool ReportRemaining(const JobOutcome& outcome, const std::optional<std::string>& remainingPath) {
  const std::vector<std::string>& lines = outcome.remaining;
  bool written = true;
  if (remainingPath) {
    // A device or FIFO named here is written into, never replaced.
    const std::string problem =
        WriteUnfinishedAddresses(*remainingPath, outcome.left, SpecialTarget::kWriteInPlace);
    written = problem.empty();
    if (!written) {
      WriteAll(STDERR_FILENO, ConcatText({"keldwick-cli: ",
                                          Tr("cannot write the remaining addresses to '%1': %2",
                                             {Escaped(*remainingPath), problem}),
                                          "\n"}));
    }
  }
  if (!outcome.stopped) return written;
  const std::string count = std::to_string(lines.size());
  std::string said = "keldwick-cli: ";
  if (remainingPath && written) {
    said += TrN("stopped; %1 address not walked on every engine, written to '%2'",
                "stopped; %1 addresses not walked on every engine, written to '%2'", lines.size(),
                {count, Escaped(*remainingPath)}) +
            "\n";
  } else {
    said += lines.empty()
                ? std::string(Tr("stopped; every address walked on every engine"))
                : TrN("stopped; %1 address not walked on every engine:",
                      "stopped; %1 addresses not walked on every engine:", lines.size(), {count});
    said += "\n";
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
  const std::string problem = ReplaceWholeFile(
      *statsPath, TalliesJson(outcome.engines, outcome.stopped), SpecialTarget::kWriteInPlace);
  if (problem.empty()) return true;
  WriteAll(
      STDERR_FILENO,
      ConcatText({"keldwick-cli: ",
                  Tr("cannot write the statistics to '%1': %2", {Escaped(*statsPath), problem}),
                  "\n"}));
  return false;
}

// Reads the query templates of `path` into `settings`; returns why they
// cannot be used, or "".
std::string ReadQueries(const std::string& path, Settings& settings) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Tr("cannot read query file '%1': %2", {path, ErrorText(errno)});
  std::string error;
  const std::optional<std::string> content = ReadAll(fd, error);
  close(fd);
  if (!content) return Tr("cannot read query file '%1': %2", {path, error});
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
      return Tr(
          "query file '%1', line %2: %3",
          {path, std::to_string(number),
           control ? Tr("a control byte") : Tr("not UTF-8, or characters without a GBK form")});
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
           (engine.origin == "built-in" ? std::string(Tr("built-in")) : engine.origin);
    if (!engine.problems.empty()) {
      out += "\t" + Tr("(not usable: %1)", {engine.problems.front()});
    }
    out += "\n";
  }
  WriteAll(STDOUT_FILENO, out);
  return kExitAllSaved;
}

// Returns "" when every engine of `list` is known and usable, else why not.
std::string EngineListProblem(const Settings& settings, std::string_view list) {
  const std::vector<std::string> names = EngineNames(list);
  if (names.empty()) return std::string(Tr("option '--engines' needs at least one engine name"));
  for (const std::string& name : names) {
    const EngineDefinition* engine = FindEngine(settings.engineDefinitions, name);
    if (engine == nullptr) {
      // "engines = baidu  # note" names an engine "baidu  # note".
      if (name.find('#') != std::string::npos) {
        return Tr(
            "unknown engine '%1': did you mean a comment? Only a line whose first non-blank "
            "character is # or ; is a comment",
            {name});
      }
      return Tr("unknown engine '%1' (keldwick-cli --list-engines shows them)", {name});
    }
    if (!engine->problems.empty()) {
      return Tr("engine '%1' cannot run: %2", {name, engine->problems.front()});
    }
  }
  return "";
}

// What the command line asked for, as given.
struct CliOptions {
  std::optional<std::string> engineList;
  std::optional<std::string> proxy;
  std::optional<std::string> csvPath;
  std::optional<std::string> jsonlPath;
  std::optional<std::string> remainingPath;
  std::optional<std::string> statsPath;
  std::optional<std::string> queriesPath;
  std::optional<std::string> savePagesDir;
  std::optional<std::string> proxiesPath;
  std::optional<std::string> tryEngine;
  std::optional<std::string> trialAddress;
  std::optional<std::string> checkQuery;
  std::optional<std::string> outputPath;
  std::optional<std::string> addressFile;
  std::optional<std::string> perHost;
  bool listEngines = false;
  bool json = false;
  bool checkEngines = false;
  bool parallelEngines = false;
  bool skipKnown = false;
};

constexpr const char* kNeedsValue = TrNoop("option '%1' needs a value");
constexpr const char* kNeedsFileName = TrNoop("option '%1' needs a file name");

// An option that takes the next argument: where it goes, the usage error
// when it is missing, and whether an empty one gets that error at once.
struct ValueOption {
  std::string_view name;
  std::optional<std::string> CliOptions::*value;
  const char* needs;
  bool refuseEmpty;
};

constexpr ValueOption kValueOptions[] = {
    {"--per-host", &CliOptions::perHost, TrNoop("option '%1' needs a number"), false},
    // An empty -o or --csv is refused once every option has been read.
    {"-o", &CliOptions::outputPath, kNeedsFileName, false},
    {"--jsonl", &CliOptions::jsonlPath, kNeedsFileName, true},
    {"--engines", &CliOptions::engineList, kNeedsValue, false},
    {"--proxy", &CliOptions::proxy, kNeedsValue, false},
    {"--csv", &CliOptions::csvPath, kNeedsValue, false},
    {"--remaining", &CliOptions::remainingPath, kNeedsFileName, true},
    {"--queries", &CliOptions::queriesPath, kNeedsFileName, true},
    {"--proxies", &CliOptions::proxiesPath, kNeedsFileName, true},
    {"--save-pages", &CliOptions::savePagesDir, TrNoop("option '%1' needs a folder"), true},
    {"--stats-json", &CliOptions::statsPath, kNeedsFileName, true},
    {"--try-engine", &CliOptions::tryEngine, kNeedsValue, false},
    {"--address", &CliOptions::trialAddress, kNeedsValue, false},
    {"--query", &CliOptions::checkQuery, TrNoop("option '%1' needs a word to search for"), true},
};

struct FlagOption {
  std::string_view name;
  bool CliOptions::*flag;
};

constexpr FlagOption kFlagOptions[] = {
    {"--parallel-engines", &CliOptions::parallelEngines}, {"--skip-known", &CliOptions::skipKnown},
    {"--list-engines", &CliOptions::listEngines},         {"--json", &CliOptions::json},
    {"--check-engines", &CliOptions::checkEngines},
};

// Reads the arguments into `options`, in order; returns the exit status
// when they already end the program (--help, --version, a usage error).
std::optional<int> ParseOptions(int argc, char** argv, CliOptions& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      if (options.addressFile) {
        return UsageError(
            Tr("more than one address file: '%1' and '%2'", {*options.addressFile, arg}));
      }
      options.addressFile = std::string(arg);
      continue;
    }
    if (arg == "--help") {
      WriteAll(STDOUT_FILENO, ConcatText({Usage(), FilesOfThisCopy()}));
      return kExitAllSaved;
    }
    if (arg == "--version") {
      WriteAll(STDOUT_FILENO, ConcatText({"keldwick-cli ", kVersion, "\n"}));
      return kExitAllSaved;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto flag = std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                                   [&](const FlagOption& row) { return row.name == arg; });
    if (flag != std::end(kFlagOptions)) {
      options.*flag->flag = true;
      continue;
    }
    const auto valued = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                     [&](const ValueOption& row) { return row.name == arg; });
    if (valued != std::end(kValueOptions)) {
      if (i + 1 >= argc || (valued->refuseEmpty && argv[i + 1][0] == '\0')) {
        return UsageError(Tr(valued->needs, {arg}));
      }
      options.*valued->value = argv[++i];
    } else if (arg.starts_with("-o")) {
      options.outputPath = std::string(arg.substr(2));
    } else {
      return UsageError(Tr("unknown option '%1'", {arg}));
    }
  }
  return std::nullopt;
}

// Refuses options that cannot be used as given, before anything is read or
// asked; returns the exit status when one is refused.
std::optional<int> RefuseOptionMisuse(const CliOptions& options) {
  if (options.outputPath && options.outputPath->empty()) {
    return UsageError(Tr(kNeedsFileName, {"-o"}));
  }
  if (options.csvPath && options.csvPath->empty()) {
    return UsageError(Tr(kNeedsFileName, {"--csv"}));
  }
  // Known before the job, not lost after it.
  if (options.statsPath) {
    // Through links to their final target, as the file will be written.
    const std::string problem =
        ReplaceableProblem(*options.statsPath, SpecialTarget::kWriteInPlace);
    if (!problem.empty()) {
      return UsageError(
          Tr("cannot write the statistics to '%1': %2", {*options.statsPath, problem}));
    }
  }
  if (options.checkEngines && options.addressFile) {
    return UsageError(Tr("option '%1' takes no address file", {"--check-engines"}));
  }
  if (options.checkQuery && !options.checkEngines) {
    return UsageError(Tr("option '%1' goes with '%2'", {"--query", "--check-engines"}));
  }
  if ((options.trialAddress || options.json) && !options.tryEngine) {
    return UsageError(Tr("option '%1' goes with '%2'",
                         {options.trialAddress ? "--address" : "--json", "--try-engine"}));
  }
  return std::nullopt;
}

// keldwick-cli --try-engine NAME PAGE.
int RunTryEngine(const Settings& settings, const CliOptions& options) {
  if (!options.addressFile) {
    return UsageError(Tr("option '%1' needs an engine name and a page", {"--try-engine"}));
  }
  const CommandResult tried = TryEngine(
      settings,
      {*options.tryEngine, *options.addressFile, options.trialAddress.value_or(""), options.json});
  if (!tried.usageError.empty()) return UsageError(tried.usageError);
  return WriteAll(STDOUT_FILENO, tried.out) ? tried.exitCode : kExitUnsaved;
}

// Puts --proxy or --proxies into `settings`; returns the exit status when
// no request may be made.
std::optional<int> ApplyProxyOptions(const CliOptions& options, Settings& settings) {
  const std::optional<std::string>& proxy = options.proxy;
  if (proxy) {
    if (const std::string problem = UseProxy(settings, *proxy); !problem.empty()) {
      return UsageError(Tr("option '--proxy': '%1' is not a proxy URL: %2",
                           {ProxyWithoutPassword(*proxy), problem}));
    }
  }
  if (options.proxiesPath) {
    if (proxy) return UsageError("options '--proxy' and '--proxies' cannot be given together");
    ProxyList list = ReadProxyFile(*options.proxiesPath);
    if (!list.problem.empty()) return UsageError(list.problem);
    settings.proxies = std::move(list.entries);
    ForgetRefusal(settings, "proxies");
  }
  // A proxy given in keldwick.ini or the environment but refused there
  // (already reported) must not turn into direct requests.
  if (const std::string refusal = ProxyRefusal(settings); !refusal.empty()) {
    WriteAll(STDERR_FILENO,
             ConcatText(
                 {"keldwick-cli: ",
                  Tr("no request is made without the proxy that was given: %1", {Escaped(refusal)}),
                  "\n"}));
    return kExitUsage;
  }
  return std::nullopt;
}

// Puts the options that name files, folders and switches into `settings`;
// each replaces the setting, and a refusal of it in keldwick.ini.
void ApplyOutputOptions(const CliOptions& options, Settings& settings) {
  const auto replace = [&settings](const std::optional<std::string>& given, std::string& setting,
                                   std::string_view key) {
    if (!given) return;
    setting = *given;
    ForgetRefusal(settings, key);
  };
  replace(options.csvPath, settings.csvFile, "csvFile");
  replace(options.savePagesDir, settings.savePagesDir, "savePagesDir");
  replace(options.jsonlPath, settings.jsonlFile, "jsonlFile");
  if (options.parallelEngines) {
    settings.parallelEngines = true;
    ForgetRefusal(settings, "parallelEngines");
  }
  if (options.skipKnown) {
    settings.skipKnown = true;
    ForgetRefusal(settings, "skipKnown");
  }
}

// Puts every option that changes a setting into `settings`; returns the
// exit status when the job cannot run with them.
std::optional<int> ApplyOptions(const CliOptions& options, Settings& settings) {
  if (options.engineList) {
    const std::string problem = EngineListProblem(settings, *options.engineList);
    if (!problem.empty()) return UsageError(problem);
    settings.engines = *options.engineList;
    ForgetRefusal(settings, "engines");
  }
  if (const std::optional<int> refused = ApplyProxyOptions(options, settings)) return refused;
  ApplyOutputOptions(options, settings);
  if (options.perHost) {
    const std::string_view digits = *options.perHost;
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return UsageError(Tr(
          "option '--per-host' needs a whole number of links (0: no limit), not '%1'", {digits}));
    }
    settings.perHost = std::stoi(*options.perHost);
    ForgetRefusal(settings, "perHost");
  }
  if (options.queriesPath) {
    const std::string problem = ReadQueries(*options.queriesPath, settings);
    if (!problem.empty()) return UsageError(problem);
    ForgetRefusal(settings, "queries");
  }
  // A value refused in keldwick.ini or the environment (already reported)
  // must not turn into its default: a search host the user replaced would
  // get the addresses.
  if (const std::string refusal = SettingsRefusal(settings); !refusal.empty()) {
    WriteAll(STDERR_FILENO, ConcatText({"keldwick-cli: ",
                                        Tr("no request is made with a setting that was refused: %1",
                                           {Escaped(refusal)}),
                                        "\n"}));
    return kExitUsage;
  }
  if (const std::string problem = NoEngineProblem(settings); !problem.empty()) {
    return UsageError(Tr("no engine can run: %1", {problem}));
  }
  return std::nullopt;
}

// keldwick-cli --check-engines.
int RunCheckEngines(const Settings& settings, const CliOptions& options) {
  CliServices services("");
  CatchStopSignals();
  const CheckOutcome checked =
      CheckEngines(settings, options.checkQuery.value_or(kCheckQuery), services);
  if (stopSignal.load() != 0) return 128 + stopSignal.load();
  return WriteAll(STDOUT_FILENO, checked.table) ? checked.exitCode : kExitUnsaved;
}

// The address list of the address file or standard input; the exit status
// when it cannot be read.
std::optional<int> ReadAddressList(const std::optional<std::string>& addressFile,
                                   std::string& content) {
  const bool fromStandardInput = !addressFile || *addressFile == "-";
  int fd = STDIN_FILENO;
  if (!fromStandardInput) {
    fd = open(addressFile->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return UsageError(Tr("cannot read address file '%1': %2", {*addressFile, ErrorText(errno)}));
    }
  }
  std::string readError;
  std::optional<std::string> read = ReadAll(fd, readError);
  if (!fromStandardInput) close(fd);
  if (!read) {
    return UsageError(fromStandardInput
                          ? Tr("cannot read standard input: %1", {readError})
                          : Tr("cannot read address file '%1': %2", {*addressFile, readError}));
  }
  content = std::move(*read);
  return std::nullopt;
}

// The exit status of a job that ran: what could not be saved first, then a
// stop, a block, and pages that failed.
int JobExitStatus(const JobOutcome& outcome, bool reportsWritten) {
  if (!reportsWritten) return kExitUnsaved;
  if (outcome.stopped) return 128 + stopSignal.load();
  if (outcome.unsavedLinks != 0 || outcome.unsavedRows != 0) return kExitUnsaved;
  if (!outcome.blocked.empty()) return kExitBlocked;
  // "Nothing reached" is told apart from "nothing found".
  return outcome.failedRequests > 0 || !outcome.unread.empty() ? kExitIncomplete : kExitAllSaved;
}

// The collection job over the address list.
int RunJob(const Settings& settings, const CliOptions& options) {
  std::string content;
  if (const std::optional<int> refused = ReadAddressList(options.addressFile, content)) {
    return *refused;
  }
  // A remaining file that records finished walks: only the walks left are
  // made.
  JobEnvironment environment;
  std::vector<UnfinishedAddress> resumed;
  std::string addresses;
  if (RecordsFinishedWalks(content)) {
    resumed = ParseUnfinishedAddresses(content);
    for (const UnfinishedAddress& address : resumed) {
      addresses += address.address + "\n";
    }
  } else {
    // The list can be large: it is handed on, not copied.
    addresses = std::move(content);
  }
  CliServices services(AddressText(addresses));
  std::string outputPath = settings.outputFile;
  if (options.outputPath) {
    outputPath = *options.outputPath;
  } else if (outputPath.empty()) {
    outputPath = DefaultOutputPath();
  }
  CatchStopSignals();
  const JobOutcome outcome = CollectionJob(services, settings, outputPath, environment, resumed);
  services.EndProgressLine();
  if (outcome.noAddresses) return kExitUsage;
  const bool remainingWritten = ReportRemaining(outcome, options.remainingPath);
  const bool talliesWritten = ReportTallies(outcome, options.statsPath);
  return JobExitStatus(outcome, talliesWritten && remainingWritten);
}

int Run(int argc, char** argv) {
  CliOptions options;
  if (const std::optional<int> done = ParseOptions(argc, argv, options)) return *done;
  if (const std::optional<int> refused = RefuseOptionMisuse(options)) return *refused;
  Settings settings = CurrentSettings();
  if (options.listEngines) return ListEngines(settings);
  if (options.tryEngine) return RunTryEngine(settings, options);
  if (const std::optional<int> refused = ApplyOptions(options, settings)) return *refused;
  if (options.checkEngines) return RunCheckEngines(settings, options);
  return RunJob(settings, options);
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
