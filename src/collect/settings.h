// The settings: built-in defaults, overridden by keldwick.ini in the
// program directory, overridden by KELDWICK_* environment variables.
#pragma once

#include <string>
#include <vector>

#include "text/text.h"

namespace keldwick {

struct Settings {
  Text baiduSearchHost = "www.baidu.com";
  Text sogouSearchHost = "www.sogou.com";
  Text yahooSearchHost = "www.yahoo.cn";
  Text promotionServer;  // empty: no promotion request is made
  Text softwareServer;   // empty: no software-server request is made
  Text contactNumber;
  Text outputFile;  // where links go; empty: so.txt in the data directory
};

// Applies the `name=value` lines of an ini text (UTF-8, '#' comments) onto
// `settings`. Every unknown name or malformed line is described in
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
