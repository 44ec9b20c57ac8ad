#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "text/whole_file.h"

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

// Why `host` cannot stand as host[:port] in a request, or "" when it can.
// Letters, digits, '-', '.', '_' and bytes of non-ASCII names make a host; an
// IPv6 address stands in brackets.
std::string HostProblem(std::string_view host) {
  if (host.empty()) return "";  // switched off
  if (host.find("://") != std::string_view::npos)
    return std::string(Tr("give the host without a scheme"));
  if (host.find_first_of("/?#") != std::string_view::npos)
    return std::string(Tr("give the host without a path"));
  if (host.find_first_of(" \t") != std::string_view::npos)
    return std::string(Tr("a host holds no spaces"));
  return HostPortProblem(
      host, {TrNoop("expected host[:port]"), TrNoop("the host name is missing"), true});
}

// Why `address` cannot stand as a base address, http://host[:port] or
// https://host[:port], to which the panel appends "/linkgg.gif" and the
// like; or "" when it can.
std::string BaseAddressProblem(std::string_view address) {
  if (address.empty()) return "";  // switched off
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

// Why `value` (UTF-8) cannot be used for `setting`, or "" when it can.
std::string ValueProblem(const SettingName& setting, std::string_view value) {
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
  return "";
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

template <typename Named, std::size_t N>
const Named* FindNamed(const Named (&table)[N], std::string_view name) {
  for (const Named& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Keeps `prefix` + `why` among `problems` and as the refusal of setting
// `name`; an empty `why` (the value was used) forgets an earlier refusal.
void Record(Settings& settings, std::string_view name, std::string_view prefix,
            const std::string& why, std::vector<std::string>& problems) {
  if (why.empty()) {
    NoteValue(settings, name, nullptr);
    return;
  }
  problems.push_back(std::string(prefix) + why);
  NoteValue(settings, name, &problems.back());
}

// Whether `value` may be taken for `setting`; a refused one is described,
// after `prefix` (where it was given), and noted.
bool TakeValue(Settings& settings, const SettingName& setting, std::string_view value,
               const std::string& prefix, std::vector<std::string>& problems) {
  if (const std::string why = ValueProblem(setting, value); !why.empty()) {
    problems.push_back(prefix + NotUsed(setting, value, why));
    NoteProxy(settings, setting, &problems.back());
    if (setting.field != &Settings::proxy) NoteValue(settings, setting.name, &problems.back());
    return false;
  }
  NoteProxy(settings, setting, nullptr);
  NoteValue(settings, setting.name, nullptr);
  return true;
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

// Settings that hold a count: a whole number from `least` to `most`.
struct CountName {
  const char* name;
  const char* environmentVariable;
  std::int32_t Settings::*field;
  std::int64_t least;
  std::int64_t most;
  const char* refused;  // the problem, given the name and the quoted value
};

constexpr CountName kCounts[] = {
    // 0 or empty: no limit. The most is more links per host than anybody
    // keeps, and keeps the count in range.
    {"perHost", "KELDWICK_PER_HOST", &Settings::perHost, 0, 1000000000,
     TrNoop("value of %1 %2 is not used: give a whole number of links, 0 for no limit")},
    {"savePagesLimit", "KELDWICK_SAVE_PAGES_LIMIT", &Settings::savePagesLimit, 1, 1000000,
     TrNoop("value of %1 %2 is not used: give a whole number of pages from 1 to 1000000")},
};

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

// Takes a count's value; returns why it is not used, or "".
std::string ApplyCount(Settings& settings, const CountName& count, std::string_view value) {
  const std::optional<std::int64_t> number = WholeNumberUpTo(value, count.most);
  if (!number || *number < count.least) return Tr(count.refused, {count.name, Quoted(value)});
  settings.*(count.field) = static_cast<std::int32_t>(*number);
  return "";
}

constexpr const char* kQueries = "queries";
constexpr const char* kQueriesVariable = "KELDWICK_QUERIES";

struct QueriesProblem {
  std::string text;      // "" when every template is used as written
  bool refused = false;  // not used at all; else used with "?" for what GBK lacks
};

// Takes the templates of a `queries` value (UTF-8).
QueriesProblem ApplyQueries(Settings& settings, std::string_view value) {
  for (const char c : value) {
    if (IsControl(c)) {
      return {Tr("value of %1 %2 is not used: %3",
                 {kQueries, Quoted(value), Tr("it holds a control byte")}),
              true};
    }
  }
  settings.queries = SplitQueryTemplates(value, '|');
  if (!FitsGbk(value)) {
    return {Tr("value of %1 is not valid UTF-8 or has characters without a GBK form", {kQueries}),
            false};
  }
  return {};
}

void RecordQueries(Settings& settings, std::string_view prefix, const QueriesProblem& why,
                   std::vector<std::string>& problems) {
  if (!why.text.empty()) problems.push_back(std::string(prefix) + why.text);
  NoteValue(settings, kQueries, why.refused ? &problems.back() : nullptr);
}

constexpr const char* kProxies = "proxies";
constexpr const char* kProxiesVariable = "KELDWICK_PROXIES";

// Takes a `proxies` value (see ProxyListOfValue); returns why it is not used,
// starting with `where`, or "".
std::string ApplyProxies(Settings& settings, std::string_view value, const std::string& folder,
                         const std::string& where) {
  for (const char c : value) {
    if (IsControl(c)) return where + "value of proxies is not used: it holds a control byte";
  }
  ProxyList list = ProxyListOfValue(value, folder, where);
  if (!list.problem.empty()) return list.problem;
  settings.proxies = std::move(list.entries);
  return "";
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

std::string ApplySeconds(Settings& settings, const SecondsName& setting, std::string_view value) {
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
  return "";
}

// The folder of the settings file `fileName`, from which its relative
// paths are taken.
std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? "." : fileName.substr(0, slash);
}

// Takes a value of kSettings from the file.
void ApplyIniSetting(Settings& settings, const SettingName& setting, std::string_view value,
                     const std::string& fileName, const std::string& where,
                     std::vector<std::string>& problems) {
  if (!TakeValue(settings, setting, value, where, problems)) return;
  // A relative path in the file is taken from the file's folder, as
  // configuration files do; from the environment it stays relative to
  // the current directory, as on the command line.
  std::string resolved(value);
  if (setting.kind == ValueKind::kPath && !value.empty() && value.front() != '/' &&
      fileName.find('/') != std::string::npos) {
    resolved = FolderOf(fileName) + "/" + resolved;
  }
  // Every value must be one that GBK can hold, as the classic requests
  // send it: what GBK cannot hold is named and kept as "?".
  if (!FitsGbk(resolved)) {
    problems.push_back(
        where +
        Tr("value of %1 is not valid UTF-8 or has characters without a GBK form", {setting.name}));
  }
  settings.*(setting.field) = FitToGbk(resolved);
}

// Takes the value of a `name=value` line of the file; `where` ("FILE:LINE: ")
// starts its problems.
void ApplyIniValue(Settings& settings, std::string_view name, std::string_view value,
                   const std::string& fileName, const std::string& where,
                   std::vector<std::string>& problems) {
  if (const SwitchName* sw = FindNamed(kSwitches, name)) {
    if (const std::optional<bool> on = ParseIniSwitch(value)) {
      settings.*(sw->field) = *on;
      NoteValue(settings, sw->name, nullptr);
    } else {
      Record(settings, sw->name, where,
             Tr("value of %1 must be 1, true, yes, on, 0, false, no or off", {sw->name}), problems);
    }
  } else if (const CountName* count = FindNamed(kCounts, name)) {
    Record(settings, count->name, where, ApplyCount(settings, *count, value), problems);
  } else if (name == kQueries) {
    RecordQueries(settings, where, ApplyQueries(settings, value), problems);
  } else if (name == kProxies) {
    Record(settings, kProxies, "", ApplyProxies(settings, value, FolderOf(fileName), where),
           problems);
  } else if (const SecondsName* seconds = FindNamed(kSeconds, name)) {
    Record(settings, seconds->name, where, ApplySeconds(settings, *seconds, value), problems);
  } else if (const SettingName* setting = FindNamed(kSettings, name)) {
    ApplyIniSetting(settings, *setting, value, fileName, where, problems);
  } else {
    problems.push_back(where + Tr("unknown setting %1", {Quoted(name)}));
  }
}

// Why the settings file could not be read, in the words of its message.
std::string IniReadWords(const FileCause& cause) {
  switch (cause.kind) {
    case FileCause::Kind::kNotRegular:
      return std::string(Tr("not a plain file"));
    case FileCause::Kind::kTooLarge:
      return std::string(Tr("larger than 1 MiB"));
    case FileCause::Kind::kSystem:
      break;
  }
  return ErrorText(cause.error);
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
    ApplyIniValue(settings, TrimIniBlanks(line.substr(0, equals)),
                  TrimIniBlanks(line.substr(equals + 1)), fileName, where, problems);
  }
}

void ApplyEnvironment(Settings& settings) {
  std::vector<std::string> ignored;
  ApplyEnvironment(settings, ignored);
}

void ApplyEnvironment(Settings& settings, std::vector<std::string>& problems) {
  const auto prefix = [](const char* variable) { return std::string(variable) + ": "; };
  for (const auto& setting : kSettings) {
    // A variable that is set, even to the empty text, overrides: that is how
    // a promotion or software server is switched off.
    const char* value = std::getenv(setting.environmentVariable);
    if (value != nullptr &&
        TakeValue(settings, setting, value, prefix(setting.environmentVariable), problems)) {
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
        Record(
            settings, sw.name, "",
            Tr("%1: value must be 1, true, yes, on, 0, false, no or off", {sw.environmentVariable}),
            problems);
      }
    }
  }
  for (const CountName& count : kCounts) {
    if (const char* value = std::getenv(count.environmentVariable)) {
      Record(settings, count.name, prefix(count.environmentVariable),
             ApplyCount(settings, count, TrimIniBlanks(value)), problems);
    }
  }
  if (const char* value = std::getenv(kQueriesVariable)) {
    RecordQueries(settings, prefix(kQueriesVariable), ApplyQueries(settings, value), problems);
  }
  if (const char* value = std::getenv(kProxiesVariable)) {
    // A relative file name is taken from the current directory.
    Record(settings, kProxies, "",
           ApplyProxies(settings, TrimIniBlanks(value), "", prefix(kProxiesVariable)), problems);
  }
  for (const SecondsName& seconds : kSeconds) {
    if (const char* value = std::getenv(seconds.environmentVariable)) {
      Record(settings, seconds.name, prefix(seconds.environmentVariable),
             ApplySeconds(settings, seconds, TrimIniBlanks(value)), problems);
    }
  }
}

std::string SettingsFilePath() { return CurrentFilePlaces().configDirectory + "/keldwick.ini"; }

Settings LoadSettings(const std::string& iniPath, std::vector<std::string>& problems) {
  Settings s;
  // Definitions in files of their own come between the built-ins and
  // keldwick.ini's own sections, which thus have the last word.
  ApplyEngineFolder(s.engineDefinitions, EngineFolderFor(iniPath), problems);
  // Looked at before it is read, so that a FIFO in its place cannot hold
  // the start-up.
  const FileBytes ini = ReadRegularFile(iniPath, kMostIniBytes, IniReadWords);
  if (ini.problem.empty()) {
    ApplyIniText(s, ini.bytes, iniPath, problems);
  } else if (!ini.missing) {
    problems.push_back(Tr("%1: cannot read (%2); defaults used", {iniPath, ini.problem}));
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

std::string ProxyProblem(const Settings& settings) {
  if (!settings.proxyRefused.empty()) return settings.proxyRefused;
  // Set since the settings were read, and so not looked at yet.
  if (const std::string problem = ProxyUrlProblem(settings.proxy); !problem.empty()) {
    return Tr("proxy %1: %2",
              {EscapeControlBytes(ProxyWithoutPassword(settings.proxy), "\\x"), problem});
  }
  return "";
}

std::string ProxyValueProblem(std::string_view proxy) { return ProxyUrlProblem(proxy); }

std::string UseProxy(Settings& settings, std::string_view proxy) {
  if (std::string problem = ProxyValueProblem(proxy); !problem.empty()) return problem;
  settings.proxy = FitToGbk(proxy);
  settings.proxyRefused.clear();
  return "";
}

void ForgetRefusal(Settings& settings, std::string_view name) {
  std::erase_if(settings.refusedValues, [&](const auto& refusal) { return refusal.first == name; });
}

const std::vector<std::string>& SettingsProblems() { return Loaded().problems; }

}  // namespace keldwick
