// Test stand-ins for a pool of proxies and an engine that blocks: HTTP
// proxies on loopback, each making its upstream connections from a loopback
// source address of its own, and a fake engine that tells its clients apart
// by that address and blocks one after a set number of pages for a set time.
// Nothing here ever connects outside 127.0.0.0/8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace keldwick::test {

// The source address of the n-th proxy (from 0): 127.0.0.11, 127.0.0.12, ...
std::string ProxySourceAddress(int n);

// Takes requests in absolute form ("GET http://127.0.0.1:PORT/... HTTP/1.1"),
// fetches each over a fresh connection bound to `sourceAddress` and passes the
// reply back whole. A target outside 127.0.0.0/8 gets a 502 and is never
// connected to.
class LoopbackProxy {
 public:
  explicit LoopbackProxy(std::string sourceAddress);
  // "http://127.0.0.1:PORT".
  std::string Url() const { return "http://" + server_.HostAndPort(); }
  std::size_t RequestCount() const { return server_.Requests().size(); }

 private:
  Reply Forward(const RawRequest& request) const;
  std::string source_;
  LoopbackServer server_;
};

// A loopback port that nothing listens on: connections to it are refused.
std::uint16_t RefusingPort();

// A search engine at /t?q=QUERY&p=PAGE: `pages` pages for every query, page P
// of query Q holding the links http://r.example/P/1?Q .. /P/3?Q and "more"
// but on the last page. A client address that has had `pagesBeforeBlock`
// pages (0: never) gets "captcha" pages for `blockSeconds`, then starts over.
class BlockingEngine {
 public:
  BlockingEngine(int pages, int pagesBeforeBlock, double blockSeconds);
  std::string HostAndPort() const { return server_.HostAndPort(); }
  // An [engine t] section for keldwick.ini that reads this engine, with a
  // `delay` in seconds between two requests.
  std::string IniSection(const std::string& delay = "0") const;
  // What so.txt gets for `query`, in the order a walk finds it.
  std::string LinksOf(const std::string& query) const;
  // Result pages served, by client address.
  std::map<std::string, int> PagesBy() const;
  int BlockPagesServed() const;

 private:
  Reply Answer(const RawRequest& request);
  int pages_;
  int pagesBeforeBlock_;
  double blockSeconds_;
  mutable std::mutex mutex_;
  std::map<std::string, int> pagesSinceBlock_;
  std::map<std::string, double> blockedUntil_;
  std::map<std::string, int> pagesBy_;
  int blocks_ = 0;
  LoopbackServer server_;
};

}  // namespace keldwick::test
