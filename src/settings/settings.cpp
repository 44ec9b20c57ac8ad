#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "http/proxy_url.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "settings/engine_files.h"
#include "settings/ini_file.h"
#include "settings/paths.h"
#include "settings/proxy_list.h"
#include "text/codepage.h"
#include "text/files.h"

namespace keldwick {
namespace {

enum class ValueKind {
  kText,
  kHost,         // host[:port], put into request lines and headers as it is
  kBaseAddress,  // http(s)://host[:port], to which a path is appended
  kPath,         // a file; relative in keldwick.ini: to the file's folder
};

struct SettingName {
  const char* name;
  const char* environmentVariable;
  std::string Settings::*field;
  ValueKind kind;
};

constexpr SettingName kSettings[] = {
    {"baiduSearchHost", "KELDWICK_BAIDU_SEARCH_HOST", &Settings::baiduSearchHost, ValueKind::kHost},
    {"sogouSearchHost", "KELDWICK_SOGOU_SEARCH_HOST", &Settings::sogouSearchHost, ValueKind::kHost},
    {"yahooSearchHost", "KELDWICK_YAHOO_SEARCH_HOST", &Settings::yahooSearchHost, ValueKind::kHost},
    {"promotionServer", "KELDWICK_PROMOTION_SERVER", &Settings::promotionServer,
     ValueKind::kBaseAddress},
    {"softwareServer", "KELDWICK_SOFTWARE_SERVER", &Settings::softwareServer,
     ValueKind::kBaseAddress},
    {"contactNumber", "KELDWICK_CONTACT_NUMBER", &Settings::contactNumber, ValueKind::kText},
    {"engines", "KELDWICK_ENGINES", &Settings::engines, ValueKind::kText},
    {"proxy", "KELDWICK_PROXY", &Settings::proxy, ValueKind::kText},
    {"caFile", "KELDWICK_CA_FILE", &Settings::caFile, ValueKind::kPath},
    {"csvFile", "KELDWICK_CSV_FILE", &Settings::csvFile, ValueKind::kPath},
    {"jsonlFile", "KELDWICK_JSONL_FILE", &Settings::jsonlFile, ValueKind::kPath},
    {"outputFile", "KELDWICK_OUTPUT_FILE", &Settings::outputFile, ValueKind::kPath},
    {"savePagesDir", "KELDWICK_SAVE_PAGES_DIR", &Settings::savePagesDir, ValueKind::kPath},
};

// An ini file this large is not a settings file; it is not read at all.
constexpr std::size_t kMostIniBytes = 1 << 20;

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// `text` quoted for a message, control bytes as \xNN, so that a message never
// moves the cursor or changes the terminal.
std::string Quoted(std::string_view text) { return "\"" + EscapeControlBytes(text, "\\x") + "\""; }

bool IsPort(std::string_view digits) { return IsPortNumber(digits); }

// Why `host` cannot stand as host[:port] in a request, or nothing when it can.
// Letters, digits, '-', '.', '_' and bytes of non-ASCII names make a host; an
// IPv6 address stands in brackets.
std::optional<std::string> HostProblem(std::string_view host) {
  if (host.empty()) return std::nullopt;  // switched off
  if (host.find("://") != std::string_view::npos)
    return std::string(Tr("give the host without a scheme"));
  if (host.find_first_of("/?#") != std::string_view::npos)
    return std::string(Tr("give the host without a path"));
  if (host.find_first_of(" \t") != std::string_view::npos)
    return std::string(Tr("a host holds no spaces"));
  std::string_view name = host;
  std::optional<std::string_view> port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::string(Tr("unclosed '[' of an IPv6 address"));
    name = host.substr(1, close - 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string(Tr("expected host[:port]"));
      port = after.substr(1);
    }
    for (const char c : name) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return std::string(Tr("not an IPv6 address"));
      }
    }
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
    for (const char c : name) {
      const auto b = static_cast<unsigned char>(c);
      if (!std::isalnum(b) && c != '-' && c != '.' && c != '_' && b < 0x80) {
        return std::string(Tr("expected host[:port]"));
      }
    }
  }
  if (name.empty()) return std::string(Tr("the host name is missing"));
  if (port && !IsPort(*port)) return std::string(Tr("the port must be a number from 1 to 65535"));
  return std::nullopt;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return StartsWithFolded(text, prefix);
}

// Why `address` cannot stand as a base address, http://host[:port] or
// https://host[:port], to which the panel appends "/linkgg.gif" and the
// like; or nothing when it can.
std::optional<std::string> BaseAddressProblem(std::string_view address) {
  if (address.empty()) return std::nullopt;  // switched off
  std::string_view host;
  if (StartsWithIgnoringCase(address, "http://")) {
    host = address.substr(7);
  } else if (StartsWithIgnoringCase(address, "https://")) {
    host = address.substr(8);
  } else {
    return std::string(Tr("give an address that starts with http:// or https://"));
  }
  if (host.empty()) return std::string(Tr("the host name is missing"));
  if (host.find_first_of(" \t") != std::string_view::npos)
    return std::string(Tr("an address holds no spaces"));
  if (host.find_first_of("/?#") != std::string_view::npos) {
    return std::string(
        Tr("give the address without a path, query or fragment (nor a trailing slash)"));
  }
  return HostProblem(host);
}

// Why `value` (UTF-8) cannot be used for `setting`, or nothing when it can.
std::optional<std::string> ValueProblem(const SettingName& setting, std::string_view value) {
  for (const char c : value) {
    if (IsControl(c)) return std::string(Tr("it holds a control byte"));
  }
  if (setting.field == &Settings::proxy) return ProxyUrlProblem(value);
  switch (setting.kind) {
    case ValueKind::kHost:
      return HostProblem(value);
    case ValueKind::kBaseAddress:
      return BaseAddressProblem(value);
    case ValueKind::kText:
    case ValueKind::kPath:
      break;
  }
  return std::nullopt;
}

// A proxy that was given and refused must not leave the job going direct;
// one that is used (or switched off) replaces the refusal.
void NoteProxy(Settings& settings, const SettingName& setting, const std::string* refusal) {
  if (setting.field != &Settings::proxy) return;
  settings.proxyRefused = refusal != nullptr ? *refusal : std::string();
}

// Every other refused value must not leave the job going on with the
// default; a usable later value of the same setting replaces the refusal.
void NoteValue(Settings& settings, std::string_view name, const std::string* refusal) {
  ForgetRefusal(settings, name);
  if (refusal != nullptr) settings.refusedValues.emplace_back(std::string(name), *refusal);
}

std::string NotUsed(const SettingName& setting, std::string_view value, const std::string& why) {
  // A proxy's password is never shown.
  const std::string shown =
      setting.field == &Settings::proxy ? ProxyWithoutPassword(value) : std::string(value);
  return Tr("value of %1 %2 is not used: %3", {setting.name, Quoted(shown), why});
}

const SettingName* FindSetting(std::string_view name) {
  for (const auto& setting : kSettings) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

// Settings that are switched on or off.
struct SwitchName {
  const char* name;
  const char* environmentVariable;
  bool Settings::*field;
};

constexpr SwitchName kSwitches[] = {
    {"parallelEngines", "KELDWICK_PARALLEL_ENGINES", &Settings::parallelEngines},
    {"skipKnown", "KELDWICK_SKIP_KNOWN", &Settings::skipKnown},
};

constexpr const char* kPerHost = "perHost";
constexpr const char* kPerHostVariable = "KELDWICK_PER_HOST";
// More links per host than anybody keeps; also keeps the count in range.
constexpr std::int32_t kMostPerHost = 1000000000;

// Returns the whole number that `value` holds in decimal digits alone, 0 for
// an empty value, or nothing when it holds anything else or is above `most`.
std::optional<std::int64_t> WholeNumberUpTo(std::string_view value, std::int64_t most) {
  std::int64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number > most) return std::nullopt;
  }
  return number;
}

// Takes a `perHost` value: a whole number, 0 or empty for no limit; returns
// why it is not used, or nothing.
std::optional<std::string> ApplyPerHost(Settings& settings, std::string_view value) {
  const std::optional<std::int64_t> limit = WholeNumberUpTo(value, kMostPerHost);
  if (!limit) {
    return Tr("value of %1 %2 is not used: give a whole number of links, 0 for no limit",
              {kPerHost, Quoted(value)});
  }
  settings.perHost = static_cast<std::int32_t>(*limit);
  return std::nullopt;
}
constexpr const char* kSavePagesLimit = "savePagesLimit";
constexpr const char* kSavePagesLimitVariable = "KELDWICK_SAVE_PAGES_LIMIT";
constexpr std::int32_t kMostSavedPages = 1000000;

// Takes a `savePagesLimit` value: a whole number of pages from 1; returns why
// it is not used, or nothing.
std::optional<std::string> ApplySavePagesLimit(Settings& settings, std::string_view value) {
  const std::optional<std::int64_t> limit = WholeNumberUpTo(value, kMostSavedPages);
  if (!limit || *limit < 1) {
    return Tr("value of %1 %2 is not used: give a whole number of pages from 1 to 1000000",
              {kSavePagesLimit, Quoted(value)});
  }
  settings.savePagesLimit = static_cast<std::int32_t>(*limit);
  return std::nullopt;
}

constexpr const char* kQueries = "queries";
constexpr const char* kQueriesVariable = "KELDWICK_QUERIES";

struct QueriesProblem {
  std::string text;
  bool refused;  // not used at all; else used with "?" for what GBK lacks
};

// Takes the templates of a `queries` value (UTF-8); returns why they are not
// all used as written, or nothing.
std::optional<QueriesProblem> ApplyQueries(Settings& settings, std::string_view value) {
  for (const char c : value) {
    if (IsControl(c)) {
      return QueriesProblem{Tr("value of %1 %2 is not used: %3",
                               {kQueries, Quoted(value), Tr("it holds a control byte")}),
                            true};
    }
  }
  settings.queries = SplitQueryTemplates(value, '|');
  if (!FitsGbk(value)) {
    return QueriesProblem{
        Tr("value of %1 is not valid UTF-8 or has characters without a GBK form", {kQueries}),
        false};
  }
  return std::nullopt;
}

constexpr const char* kProxies = "proxies";
constexpr const char* kProxiesVariable = "KELDWICK_PROXIES";

// Takes a `proxies` value (see ProxyListOfValue); returns why it is not used.
std::optional<std::string> ApplyProxies(Settings& settings, std::string_view value,
                                        const std::string& folder, const std::string& where) {
  for (const char c : value) {
    if (IsControl(c)) return where + "value of proxies is not used: it holds a control byte";
  }
  ProxyList list = ProxyListOfValue(value, folder, where);
  if (!list.problem.empty()) return list.problem;
  settings.proxies = std::move(list.entries);
  return std::nullopt;
}

// Settings given in seconds: a number, a fraction allowed.
struct SecondsName {
  const char* name;
  const char* environmentVariable;
  double Settings::*field;
  // 0 is refused: a cool-down of no time would ask a blocking engine again
  // and again without end.
  bool aboveZero;
};

constexpr SecondsName kSeconds[] = {
    {"blockCooldown", "KELDWICK_BLOCK_COOLDOWN", &Settings::blockCooldown, true},
    {"blockWait", "KELDWICK_BLOCK_WAIT", &Settings::blockWait, false},
};

// A year: more than any job waits, and a count that stays in range.
constexpr double kMostSeconds = 366.0 * 24 * 3600;

std::optional<std::string> ApplySeconds(Settings& settings, const SecondsName& setting,
                                        std::string_view value) {
  double seconds = 0;
  bool good = !value.empty() && value.find_first_not_of("0123456789.") == std::string_view::npos &&
              std::count(value.begin(), value.end(), '.') <= 1 && value != ".";
  if (good) {
    seconds = std::strtod(std::string(value).c_str(), nullptr);
    good = seconds <= kMostSeconds && (seconds > 0 || !setting.aboveZero);
  }
  if (!good) {
    return std::string("value of ") + setting.name + " " + Quoted(value) +
           " is not used: give a number of seconds from " + (setting.aboveZero ? "above 0" : "0") +
           " to 31622400";
  }
  settings.*(setting.field) = seconds;
  return std::nullopt;
}

}  // namespace

void ApplyIniText(Settings& settings, const std::string& iniText, const std::string& fileName,
                  std::vector<std::string>& problems) {
  std::string_view rest = iniText;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
    const std::size_t newline = rest.find('\n');
    const std::string_view raw = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";

    const std::string_view line = TrimIniBlanks(raw);
    if (line.empty() || IsIniComment(line)) continue;
    if (line.front() == '[') {
      // Engine sections keep their own line numbers: hand them the whole text.
      ApplyEngineSections(settings.engineDefinitions, iniText, fileName, problems);
      return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back(where + Tr("expected name=value: %1", {Quoted(line)}));
      continue;
    }
    const std::string_view name = TrimIniBlanks(line.substr(0, equals));
    const std::string_view value = TrimIniBlanks(line.substr(equals + 1));
    const auto isSwitch = [&](const SwitchName& s) { return name == s.name; };
    if (const auto* sw = std::find_if(std::begin(kSwitches), std::end(kSwitches), isSwitch);
        sw != std::end(kSwitches)) {
      if (const std::optional<bool> on = ParseIniSwitch(value)) {
        settings.*(sw->field) = *on;
        NoteValue(settings, sw->name, nullptr);
      } else {
        problems.push_back(
            where + Tr("value of %1 must be 1, true, yes, on, 0, false, no or off", {sw->name}));
        NoteValue(settings, sw->name, &problems.back());
      }
      continue;
    }
    if (name == kPerHost) {
      const auto why = ApplyPerHost(settings, value);
      if (why) problems.push_back(where + *why);
      NoteValue(settings, kPerHost, why ? &problems.back() : nullptr);
      continue;
    }
    if (name == kSavePagesLimit) {
      const auto why = ApplySavePagesLimit(settings, value);
      if (why) problems.push_back(where + *why);
      NoteValue(settings, kSavePagesLimit, why ? &problems.back() : nullptr);
      continue;
    }
    if (name == kQueries) {
      const auto why = ApplyQueries(settings, value);
      if (why) problems.push_back(where + why->text);
      NoteValue(settings, kQueries, why && why->refused ? &problems.back() : nullptr);
      continue;
    }
    if (name == kProxies) {
      const std::size_t slash = fileName.rfind('/');
      const auto why = ApplyProxies(
          settings, value, slash == std::string::npos ? "." : fileName.substr(0, slash), where);
      if (why) problems.push_back(*why);
      NoteValue(settings, kProxies, why ? &problems.back() : nullptr);
      continue;
    }
    const auto isSeconds = [&](const SecondsName& s) { return name == s.name; };
    if (const auto* seconds = std::find_if(std::begin(kSeconds), std::end(kSeconds), isSeconds);
        seconds != std::end(kSeconds)) {
      const auto why = ApplySeconds(settings, *seconds, value);
      if (why) problems.push_back(where + *why);
      NoteValue(settings, seconds->name, why ? &problems.back() : nullptr);
      continue;
    }
    const SettingName* setting = FindSetting(name);
    if (setting == nullptr) {
      problems.push_back(where + Tr("unknown setting %1", {Quoted(name)}));
      continue;
    }
    if (const auto why = ValueProblem(*setting, value)) {
      problems.push_back(where + NotUsed(*setting, value, *why));
      NoteProxy(settings, *setting, &problems.back());
      if (setting->field != &Settings::proxy) NoteValue(settings, setting->name, &problems.back());
      continue;
    }
    NoteProxy(settings, *setting, nullptr);
    NoteValue(settings, setting->name, nullptr);
    // A relative path in the file is taken from the file's folder, as
    // configuration files do; from the environment it stays relative to
    // the current directory, as on the command line.
    std::string resolved(value);
    const std::size_t slash = fileName.rfind('/');
    if (setting->kind == ValueKind::kPath && !value.empty() && value.front() != '/' &&
        slash != std::string::npos) {
      resolved = fileName.substr(0, slash + 1) + resolved;
    }
    // Every value must be one that GBK can hold, as the classic requests
    // send it: what GBK cannot hold is named and kept as "?".
    if (!FitsGbk(resolved)) {
      problems.push_back(where +
                         Tr("value of %1 is not valid UTF-8 or has characters without a GBK form",
                            {setting->name}));
    }
    settings.*(setting->field) = FitToGbk(resolved);
  }
}

void ApplyEnvironment(Settings& settings) {
  std::vector<std::string> ignored;
  ApplyEnvironment(settings, ignored);
}

void ApplyEnvironment(Settings& settings, std::vector<std::string>& problems) {
  for (const auto& setting : kSettings) {
    // A variable that is set, even to the empty text, overrides: that is how
    // a promotion or software server is switched off.
    if (const char* value = std::getenv(setting.environmentVariable)) {
      if (const auto why = ValueProblem(setting, value)) {
        problems.push_back(std::string(setting.environmentVariable) + ": " +
                           NotUsed(setting, value, *why));
        NoteProxy(settings, setting, &problems.back());
        if (setting.field != &Settings::proxy) NoteValue(settings, setting.name, &problems.back());
        continue;
      }
      NoteProxy(settings, setting, nullptr);
      NoteValue(settings, setting.name, nullptr);
      settings.*(setting.field) = FitToGbk(value);
    }
  }
  // An empty or unreadable value leaves the setting as the file made it.
  for (const SwitchName& sw : kSwitches) {
    if (const char* value = std::getenv(sw.environmentVariable)) {
      if (const std::optional<bool> on = ParseIniSwitch(TrimIniBlanks(value))) {
        settings.*(sw.field) = *on;
        NoteValue(settings, sw.name, nullptr);
      } else if (*value != '\0') {
        problems.push_back(Tr("%1: value must be 1, true, yes, on, 0, false, no or off",
                              {sw.environmentVariable}));
        NoteValue(settings, sw.name, &problems.back());
      }
    }
  }
  if (const char* value = std::getenv(kPerHostVariable)) {
    const auto why = ApplyPerHost(settings, TrimIniBlanks(value));
    if (why) problems.push_back(std::string(kPerHostVariable) + ": " + *why);
    NoteValue(settings, kPerHost, why ? &problems.back() : nullptr);
  }
  if (const char* value = std::getenv(kSavePagesLimitVariable)) {
    const auto why = ApplySavePagesLimit(settings, TrimIniBlanks(value));
    if (why) problems.push_back(std::string(kSavePagesLimitVariable) + ": " + *why);
    NoteValue(settings, kSavePagesLimit, why ? &problems.back() : nullptr);
  }
  if (const char* value = std::getenv(kQueriesVariable)) {
    const auto why = ApplyQueries(settings, value);
    if (why) problems.push_back(std::string(kQueriesVariable) + ": " + why->text);
    NoteValue(settings, kQueries, why && why->refused ? &problems.back() : nullptr);
  }
  if (const char* value = std::getenv(kProxiesVariable)) {
    // A relative file name is taken from the current directory.
    const auto why =
        ApplyProxies(settings, TrimIniBlanks(value), "", std::string(kProxiesVariable) + ": ");
    if (why) problems.push_back(*why);
    NoteValue(settings, kProxies, why ? &problems.back() : nullptr);
  }
  for (const SecondsName& seconds : kSeconds) {
    if (const char* value = std::getenv(seconds.environmentVariable)) {
      const auto why = ApplySeconds(settings, seconds, TrimIniBlanks(value));
      if (why) problems.push_back(std::string(seconds.environmentVariable) + ": " + *why);
      NoteValue(settings, seconds.name, why ? &problems.back() : nullptr);
    }
  }
}

std::string SettingsFilePath() { return CurrentFilePlaces().configDirectory + "/keldwick.ini"; }

Settings LoadSettings(const std::string& iniPath, std::vector<std::string>& problems) {
  Settings s;
  // Definitions in files of their own come between the built-ins and
  // keldwick.ini's own sections, which thus have the last word.
  ApplyEngineFolder(s.engineDefinitions, EngineFolderFor(iniPath), problems);
  // Non-blocking, so that a FIFO in its place cannot hold the start-up.
  const int fd = ::open(iniPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      problems.push_back(Tr("%1: cannot read (%2); defaults used", {iniPath, ErrorText(errno)}));
    }
  } else {
    struct stat st;
    std::string text;
    std::string problem;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      problem = Tr("not a plain file");
    } else if (static_cast<std::size_t>(st.st_size) > kMostIniBytes) {
      problem = Tr("larger than 1 MiB");
    } else {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem = ErrorText(errno);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMostIniBytes) {
          problem = Tr("larger than 1 MiB");
          break;
        }
      }
    }
    ::close(fd);
    if (problem.empty()) {
      ApplyIniText(s, text, iniPath, problems);
    } else {
      problems.push_back(Tr("%1: cannot read (%2); defaults used", {iniPath, problem}));
    }
  }
  ApplyEnvironment(s, problems);
  return s;
}

Settings LoadSettings() {
  std::vector<std::string> problems;
  Settings s = LoadSettings(SettingsFilePath(), problems);
  for (const auto& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  return s;
}

namespace {

struct LoadedSettings {
  Settings settings;
  std::vector<std::string> problems;
};

const LoadedSettings& Loaded() {
  static const LoadedSettings loaded = [] {
    LoadedSettings l;
    l.settings = LoadSettings(SettingsFilePath(), l.problems);
    for (const auto& problem : l.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    return l;
  }();
  return loaded;
}

}  // namespace

const Settings& CurrentSettings() { return Loaded().settings; }

std::string SettingsRefusal(const Settings& settings) {
  if (!settings.refusedValues.empty()) return settings.refusedValues.front().second;
  // Which of the two was meant cannot be told; neither is guessed.
  if (!settings.proxy.empty() && !settings.proxies.empty()) {
    return "proxy and proxies are both given: give one of them";
  }
  return "";
}

void ForgetRefusal(Settings& settings, std::string_view name) {
  std::erase_if(settings.refusedValues, [&](const auto& refusal) { return refusal.first == name; });
}

const std::vector<std::string>& SettingsProblems() { return Loaded().problems; }

}  // namespace keldwick
