// Search engines as data: what one engine's result pages look like and how
// to ask for them. Built-in definitions come first; [engine NAME] sections of
// keldwick.ini override their keys or add engines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// How the address goes into {query}, and how a page body becomes text.
enum class TextEncoding : std::uint8_t {
  kRaw,   // the address as typed, not percent-encoded (query only)
  kGbk,   // percent-encoded GBK / a GBK body
  kUtf8,  // percent-encoded UTF-8 / a UTF-8 body
  kAuto,  // the charset of the reply header or the meta tag (page only)
};

// A step on each link a page gives, in the order the definition lists them.
enum class DecodeStep : std::uint8_t {
  kEntities,  // HTML character references decoded
  kAbsolute,  // made absolute against the page's URL
  kBingU,     // the address a Bing redirect carries in its query item u
};

// The step's name in a definition's `decode` key ("entities", "absolute",
// "bing-u").
std::string_view DecodeStepName(DecodeStep step);

struct Settings;

// One engine. Texts are UTF-8. Results are read either by the regular
// expression `link` or by the selectors `result` and `resultUrl` (with an
// optional `title`), never both. The regular expressions `link` and `resolve`
// ignore case unless they say otherwise; the markers `next` and `block` are
// case-sensitive, as the first collectors' markers were, or selectors behind
// "css:" or "xpath:" that match when they find anything.
struct EngineDefinition {
  std::string name;
  std::string caption;  // e.g. 百度
  std::string url;      // with {query}, {page} and, for the classic engines, {host}
  std::int64_t firstPage = 1;
  std::int64_t pageStep = 1;
  TextEncoding queryEncoding = TextEncoding::kUtf8;
  TextEncoding pageEncoding = TextEncoding::kUtf8;
  std::string link;       // group 1 (else the first group that took part) is the link
  std::string result;     // selector of each result container
  std::string resultUrl;  // the link of a container: alternatives separated by "||"
  std::string title;      // selector, inside the container, of the result's title
  std::string next;       // the walk goes on while the page matches
  std::string block;      // empty: the engine is never taken to block
  std::string resolve;    // links matching it are engine redirects
  std::vector<DecodeStep> decode = {DecodeStep::kEntities, DecodeStep::kAbsolute};
  std::int32_t maxPages = 0;  // 0: no limit
  double delayMin = 0;        // seconds between two requests to the engine
  double delayMax = 0;
  std::string userAgent;             // empty: the classic agent text
  std::vector<std::string> headers;  // whole header lines without CR LF
  bool keepCookies = false;
  std::string origin = "built-in";    // or FILE:LINE of its section
  std::vector<std::string> problems;  // "FILE:LINE: ..."; not empty: it does not run
};

// The built-in definitions: the classic baidu, sogou, yahoo, then
// baidu-current, sogou-current, so360, bing-cn.
const std::vector<EngineDefinition>& BuiltInEngines();

// The built-in definitions as the ini text they are read from.
std::string_view BuiltInEngineText();

// Applies the [engine NAME] sections of an ini text onto `engines`: a known
// name gets only the keys given, a new name is added. Every fault is added
// to `problems` and to the problems of the engine concerned.
void ApplyEngineSections(std::vector<EngineDefinition>& engines, std::string_view iniText,
                         const std::string& fileName, std::vector<std::string>& problems);

// Returns how lists name the engine to a person: its caption, and for the
// classic baidu, sogou and yahoo, whose pages the engines no longer serve,
// the caption marked as such ("百度（旧版页面）"), so that they are not
// taken for today's engines of the same caption.
std::string EngineLabel(const EngineDefinition& engine);

// Returns the engine called `name`, or null.
const EngineDefinition* FindEngine(const std::vector<EngineDefinition>& engines,
                                   std::string_view name);

// Splits "baidu, sogou,yahoo" into names; empty items are left out.
std::vector<std::string> EngineNames(std::string_view list);

// Returns the host (HOST[:PORT]) that {host} stands for in the URL of the
// engine `name`: for the classic baidu, sogou and yahoo their own setting,
// and for any other engine, in whose URL {host} is refused, "".
std::string SearchHostOf(std::string_view name, const Settings& settings);

}  // namespace keldwick
