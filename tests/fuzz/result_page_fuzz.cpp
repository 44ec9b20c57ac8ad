// A result page as a hostile server may send it, read by every built-in
// engine definition: the page work (page text, block test, links with their
// decoding steps, redirect test, next-page test) and the helpers it uses end
// without a crash, and each link comes with its redirect mark.
//
// Each input gets a budget of time for its matching, as a walk gives each
// page, but far below the walk's: a pattern whose time grows faster than the
// page runs out of it and fails the input, and run.sh gives this target a
// libFuzzer -timeout of its own, so that whatever else takes too long is
// caught as well.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/decode_steps.h"
#include "engines/engine_walk.h"
#include "engines/page_reading.h"
#include "fuzz_support.h"
#include "http/url.h"
#include "settings/engine_definition.h"
#include "settings/settings.h"
#include "text/text.h"

namespace keldwick::fuzz {
namespace {

void CheckPage(std::size_t engine, std::string_view headers, std::string_view body) {
  static const Settings settings;
  static WalkEnvironment environment;  // no request is made
  const std::vector<EngineDefinition>& engines = BuiltInEngines();
  const EngineRunner runner(engines[engine % engines.size()], settings, environment);
  const Text pageUrl = runner.PageUrl("example.com", 1);

  // A second for at most 64 KiB, which a linear search takes a thousandth of
  // even under the sanitizers.
  MatchBudget budget;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const PageLinks page = runner.ExaminePage(body, Text(headers), pageUrl, &budget);
  FUZZ_CHECK(page.matchStop != MatchStop::kTimeBudget);
  FUZZ_CHECK(page.links.size() == page.redirects.size());
  FUZZ_CHECK(page.links.size() <= static_cast<std::size_t>(page.matches));
  for (const Text& link : page.links) {
    FUZZ_CHECK(link.find('\0') == Text::npos);
    AbsoluteLink(link, pageUrl);
  }

  const Text text = BytesToText(body);
  // Every entity is at least four bytes and becomes at most two.
  FUZZ_CHECK(detail::DecodeEntities(text).size() <= text.size());
  AbsoluteLink(text, pageUrl);
  detail::MetaRefreshUrl(body);
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: one byte choosing the definition, the reply header text ended by a
// zero byte, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldwick::fuzz::FuzzInput in(data, size);
  const std::size_t engine = in.Byte();
  const std::string_view headers = in.Part();
  keldwick::fuzz::CheckPage(engine, headers, in.Rest());
  return 0;
}
