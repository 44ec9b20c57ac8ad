// The settings: built-in defaults, overridden by keldwick.ini in the
// configuration directory (see collect/paths.h), overridden by KELDWICK_* environment variables.
// The engine definitions come from the built-ins and the [engine NAME] sections of the same file.
#pragma once

#include <string>
#include <vector>

#include "collect/engine_definition.h"
#include "text/text.h"

namespace keldwick {

struct Settings {
  Text baiduSearchHost = "www.baidu.com";
  Text sogouSearchHost = "www.sogou.com";
  Text yahooSearchHost = "www.yahoo.cn";
  Text promotionServer;  // empty: no promotion request is made
  Text softwareServer;   // empty: no software-server request is made
  Text contactNumber;
  Text engines = "baidu, sogou, yahoo";  // the engines that run, in order
  Text proxy;                            // empty: direct
  Text caFile;                           // empty: the system's certificates
  Text csvFile;                          // empty: no CSV rows
  Text outputFile;                       // where links go; empty: so.txt in the data directory
  std::vector<EngineDefinition> engineDefinitions = BuiltInEngines();
};

// Applies the `name=value` lines of an ini text (UTF-8, '#' comments) onto
// `settings`, up to the first [section]; the [engine NAME] sections from
// there on go to `engineDefinitions`. Every unknown name or malformed line is described in
// `problems` as "FILE:LINE: message". Values are stored as GBK.
void ApplyIniText(Settings& settings, const std::string& iniText, const std::string& fileName,
                  std::vector<std::string>& problems);
// Applies KELDWICK_BAIDU_SEARCH_HOST, ... from the environment.
void ApplyEnvironment(Settings& settings);
// Returns keldwick.ini in the configuration directory (CurrentFilePlaces()).
std::string SettingsFilePath();
// Defaults, then SettingsFilePath() when present, then the environment;
// problems are printed on standard error. Read afresh at every call, so that
// each new job runs with what the file says now.
Settings LoadSettings();
// LoadSettings() computed once, for what is fixed for the whole run.
const Settings& CurrentSettings();

}  // namespace keldwick
