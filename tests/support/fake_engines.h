// Fake search engines on the loopback server: result pages in each engine's
// form, served at exact request targets.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "settings/settings.h"

namespace keldwick::test {

// A result page holding `links` (UTF-8 in the test source) in the engine's
// link form, with the engine's next-page marker when `hasNext`. Baidu and
// Sogou pages come back as GBK, Yahoo pages as UTF-8, as the engines send
// them.
std::string BaiduPage(const std::vector<std::string>& links, bool hasNext);
std::string SogouPage(const std::vector<std::string>& links, bool hasNext);
std::string YahooPage(const std::vector<std::string>& links, bool hasNext);

// Answers each known target with its page; every other target gets a 404
// with an empty body.
class FakeEngines {
 public:
  FakeEngines();
  // Serves `body` at `target` (e.g. "/s?wd=example.com&pn=0").
  void Serve(const std::string& target, const std::string& body);
  // Sends `reply` (status line, headers and body) for `target`.
  void ServeReply(const std::string& target, const std::string& reply);
  // Resets the connection for `target` without an answer.
  void Reset(const std::string& target);
  // Settings whose three search hosts are this server.
  Settings HostSettings() const;
  // The targets requested so far, in order.
  std::vector<std::string> Targets() const;
  // The requests received so far, in order.
  std::vector<RawRequest> Requests() const { return server_.Requests(); }
  std::string HostAndPort() const { return server_.HostAndPort(); }

 private:
  Reply Answer(const RawRequest& request);
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  LoopbackServer server_;
};

}  // namespace keldwick::test
