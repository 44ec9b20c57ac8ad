// Result pages in the form the three engines' collectors expect, for the fake
// engine and the page benchmarks: the test fake engines' page of 100 result
// links and, on every page but the last, the engine's next-page marker, inside
// about 200 KB of a saved result page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldwick::bench {

enum class Engine { kBaidu, kSogou, kYahoo };

// Returns the engine named "baidu", "sogou" or "yahoo".
std::optional<Engine> EngineNamed(std::string_view name);

class ResultPages {
 public:
  // Pages 1 to `pages`. With `sameLinks` every page holds the links of page
  // 1, so a walk keeps 100 links whatever its length, and from page 2 on one
  // link of its own that the address filter drops (a walk ends at a page
  // that brings nothing new); otherwise the links of each page are its own.
  ResultPages(std::int64_t pages, bool sameLinks);

  std::int64_t Pages() const { return pages_; }
  // Returns page `page` (1 to Pages()) of `engine`: GBK for Baidu and Sogou,
  // UTF-8 for Yahoo.
  std::string Page(Engine engine, std::int64_t page) const;
  // Returns the page without links and without the marker, in GBK.
  std::string Blank() const { return head_ + tail_; }

 private:
  std::int64_t pages_;
  bool sameLinks_;
  std::string head_;  // GBK
  std::string tail_;
  std::string headUtf8_;
  std::string tailUtf8_;
};

}  // namespace keldwick::bench
