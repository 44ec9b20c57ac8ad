/*
 * Builds Settings in layers: the struct's defaults, then name=value lines of the ini text, then
 * environment variables. Both the ini and the environment paths go through one table that ties
 * each ini name and variable to a Text member. Values arrive as UTF-8 and are stored as GBK.
 * LoadSettings reads the file again on each call, while CurrentSettings keeps the first result.
 */
#include "collect/settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "collect/paths.h"
#include "text/codepage.h"
#include "text/files.h"

namespace keldwick {
namespace {

struct SettingName {
  const char* name;
  const char* environmentVariable;
  Text Settings::*field;
};

// A member pointer lets one row write any Text field. A new setting needs a row here and a field
// in Settings.
constexpr SettingName kSettings[] = {
    {"baiduSearchHost", "KELDWICK_BAIDU_SEARCH_HOST", &Settings::baiduSearchHost},
    {"sogouSearchHost", "KELDWICK_SOGOU_SEARCH_HOST", &Settings::sogouSearchHost},
    {"yahooSearchHost", "KELDWICK_YAHOO_SEARCH_HOST", &Settings::yahooSearchHost},
    {"promotionServer", "KELDWICK_PROMOTION_SERVER", &Settings::promotionServer},
    {"softwareServer", "KELDWICK_SOFTWARE_SERVER", &Settings::softwareServer},
    {"contactNumber", "KELDWICK_CONTACT_NUMBER", &Settings::contactNumber},
    {"engines", "KELDWICK_ENGINES", &Settings::engines},
    {"proxy", "KELDWICK_PROXY", &Settings::proxy},
    {"caFile", "KELDWICK_CA_FILE", &Settings::caFile},
    {"csvFile", "KELDWICK_CSV_FILE", &Settings::csvFile},
    {"outputFile", "KELDWICK_OUTPUT_FILE", &Settings::outputFile},
};

std::string_view TrimBlanks(std::string_view s) {
  // '\r' is trimmed because lines are split at '\n' only, so CR LF files work too.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

const SettingName* FindSetting(std::string_view name) {
  for (const auto& setting : kSettings) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

// Whether a UTF-8 text survives the trip to GBK unchanged, i.e. is valid
// UTF-8 and every character has a GBK form.
bool FitsGbk(std::string_view utf8, const Text& gbk) { return GbkToUtf8(gbk) == utf8; }

}  // namespace

void ApplyIniText(Settings& settings, const std::string& iniText, const std::string& fileName,
                  std::vector<std::string>& problems) {
  std::string_view rest = iniText;
  // A leading UTF-8 byte order mark is skipped so that the first name still matches.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
    const std::size_t newline = rest.find('\n');
    const std::string_view raw = rest.substr(0, newline);
    // For "a=1\nb=2", the first raw line is "a=1" and rest becomes "b=2"; a last line without '\n'
    // empties rest and ends the loop.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";

    const std::string_view line = TrimBlanks(raw);
    // Only a line whose first non-blank is '#' is a comment; for "a=1 # x", the value is "1 # x".
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Engine sections keep their own line numbers: hand them the whole text.
      ApplyEngineSections(settings.engineDefinitions, iniText, fileName, problems);
      return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back(where + "expected name=value: " + std::string(line));
      continue;
    }
    // Only the first '=' splits: "proxy=a=b" gives name "proxy" and value "a=b".
    const std::string_view name = TrimBlanks(line.substr(0, equals));
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    const SettingName* setting = FindSetting(name);
    if (setting == nullptr) {
      problems.push_back(where + "unknown setting \"" + std::string(name) + "\"");
      continue;
    }
    Text gbk = Utf8ToGbk(value);
    // The problem is reported, yet the converted value is still stored below.
    if (!FitsGbk(value, gbk)) {
      problems.push_back(where + "value of " + setting->name +
                         " is not valid UTF-8 or has characters without a GBK form");
    }
    // A later line with the same name replaces the earlier value.
    settings.*(setting->field) = std::move(gbk);
  }
}

void ApplyEnvironment(Settings& settings) {
  for (const auto& setting : kSettings) {
    // A variable that is set, even to the empty text, overrides: that is how
    // a promotion or software server is switched off.
    if (const char* value = std::getenv(setting.environmentVariable)) {
      settings.*(setting.field) = Utf8ToGbk(value);
    }
  }
}

std::string SettingsFilePath() { return CurrentFilePlaces().configDirectory + "/keldwick.ini"; }

Settings LoadSettings() {
  Settings s;
  const std::string path = SettingsFilePath();
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> problems;
    ApplyIniText(s, text, path, problems);
    for (const auto& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  }
  // The environment is applied even when there is no file, and after it, so a variable wins over
  // the file.
  ApplyEnvironment(s);
  return s;
}

const Settings& CurrentSettings() {
  // A function-local static: loaded on the first call only, so later changes to the file do not
  // reach it.
  static const Settings settings = LoadSettings();
  return settings;
}

}  // namespace keldwick
