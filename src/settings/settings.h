// The settings: built-in defaults, overridden by keldwick.ini in the
// configuration directory (see settings/paths.h), overridden by KELDWICK_* environment variables.
// The engine definitions come from the built-ins, the files of engines.d beside it and the
// [engine NAME] sections of the same file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/engine_definition.h"
#include "settings/query_template.h"
#include "text/text.h"

namespace keldwick {

// Texts are UTF-8.
struct Settings {
  std::string baiduSearchHost = "www.baidu.com";
  std::string sogouSearchHost = "www.sogou.com";
  std::string yahooSearchHost = "www.yahoo.cn";
  std::string promotionServer;  // empty: no promotion request is made
  std::string softwareServer;   // empty: no software-server request is made
  std::string contactNumber;
  // The engines that run, in order: today's result pages. The classic
  // baidu, sogou and yahoo run only where a settings file names them.
  std::string engines = "baidu-current, sogou-current, so360, bing-cn";
  std::string proxy;  // empty: direct
  // Not empty: a proxy was given but refused (the problem as reported), and
  // a job must make no request at all rather than go without it.
  std::string proxyRefused;
  // Values of other settings that were given but refused: the setting's name
  // and the problem as reported. A job makes no request while any stands,
  // rather than go on with a default the user meant to replace (a search host
  // they meant to avoid); a later usable value of the same setting clears it.
  std::vector<std::pair<std::string, std::string>> refusedValues;
  std::string caFile;      // empty: the system's certificates
  std::string csvFile;     // empty: no CSV rows
  std::string jsonlFile;   // empty: no JSON lines
  std::string outputFile;  // where links go; empty: so.txt in the data directory
  // Not empty: every result page a walk reads is kept there (page_keeper.h),
  // at most savePagesLimit of them, the oldest removed first.
  std::string savePagesDir;
  std::int32_t savePagesLimit = 1000;
  std::vector<EngineDefinition> engineDefinitions = BuiltInEngines();
  // Walks an address's engines at the same time, one thread per engine; the
  // output stays as a walk of one engine after another writes it.
  bool parallelEngines = false;
  // Appends only links that are neither in the output file when the job
  // starts nor appended earlier in the job, compared byte for byte.
  bool skipKnown = false;
  // At most this many links per host (see SiteHost in http/url.h) over the
  // job and, with skipKnown, over the output file too; 0: no limit.
  std::int32_t perHost = 0;
  // What is searched for each address, in order; see query_template.h.
  // Set as `queries`, the templates separated by '|'.
  std::vector<std::string> queries = {std::string(kAddressPlaceholder)};
  // Proxy URLs that walks are spread over ("direct": none), in order; empty:
  // every request goes through `proxy`, or direct. See proxy_list.h.
  std::vector<std::string> proxies;
  // Seconds an entry of `proxies` is set aside for an engine that blocked
  // through it.
  double blockCooldown = 30 * 60;
  // Seconds the job as a whole may wait for a cool-down to end when every
  // entry is set aside for an engine; 0: the engine is left out at once.
  double blockWait = 0;
};

// Applies the `name=value` lines of an ini text (UTF-8, '#' comments) onto
// `settings`, up to the first [section]; the [engine NAME] sections from
// there on go to `engineDefinitions`. Every unknown name or malformed line is
// described in `problems` as "FILE:LINE: message". A value GBK cannot hold
// is described and stored with "?" for what GBK lacks.
// A value with a control byte, a …SearchHost that is not host[:port] (a
// scheme, a path, a space, a port outside 1-65535), and a promotionServer or
// softwareServer that is not http(s)://host[:port] (another scheme, a path,
// query or fragment, a space), is described and not used; a proxy that is not
// a proxy URL (see ProxyUrlProblem) also sets `proxyRefused`, which a later
// usable proxy value clears. Every other value that is not used (a switch or
// perHost that is no such value, queries with a control byte) goes to
// `refusedValues` as well; a value only fitted to GBK does not.
void ApplyIniText(Settings& settings, const std::string& iniText, const std::string& fileName,
                  std::vector<std::string>& problems);
// Applies KELDWICK_BAIDU_SEARCH_HOST, ..., KELDWICK_PARALLEL_ENGINES from the
// environment, with the checks of ApplyIniText; problems start with the
// variable's name.
void ApplyEnvironment(Settings& settings);
void ApplyEnvironment(Settings& settings, std::vector<std::string>& problems);
// Returns keldwick.ini in the configuration directory (CurrentFilePlaces()).
std::string SettingsFilePath();
// Defaults, then the engine definitions of the engines.d folder beside
// `iniPath` (see engine_files.h), then the ini file at `iniPath` when it
// exists, then the environment. An ini file that cannot be read (a directory, a FIFO, no
// permission, over 1 MiB) is described in `problems` and skipped. Control
// bytes in every problem are shown as \xNN.
Settings LoadSettings(const std::string& iniPath, std::vector<std::string>& problems);
// LoadSettings of SettingsFilePath(), read afresh at every call so that each
// new job runs with what the file says now; problems go to standard error.
Settings LoadSettings();
// LoadSettings of SettingsFilePath(), computed once; its problems are
// printed on standard error then and kept for the window.
const Settings& CurrentSettings();
// The first refused value of `settings` as reported, or that `proxy` and
// `proxies` are both given ("" when neither): a job must not run with it.
std::string SettingsRefusal(const Settings& settings);
// Why no request may be made with the proxy of `settings`: the refusal
// reported when it was read, or the problem of a proxy set since ("proxy
// URL: why"); "" when it can be used or there is none. The one judge of a
// proxy for the job and the front ends.
std::string ProxyProblem(const Settings& settings);
// Why `proxy` cannot be the value of the proxy setting (see ProxyUrlProblem),
// or "" when it can.
std::string ProxyValueProblem(std::string_view proxy);
// Makes `proxy` the one to use (fitted to GBK), forgetting an earlier
// refusal; returns why it is no proxy URL instead, leaving `settings` as it
// was.
std::string UseProxy(Settings& settings, std::string_view proxy);
// Forgets the refusal of setting `name`, which a command-line option replaced.
void ForgetRefusal(Settings& settings, std::string_view name);
const std::vector<std::string>& SettingsProblems();

}  // namespace keldwick
