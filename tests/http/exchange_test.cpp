// Whole exchanges through TimedRequest and RequestWorker against loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gzip_support.h"
#include "http/gzip.h"
#include "http/request_worker.h"
#include "http/timed_request.h"
#include "loopback_server.h"
#include "text/memory_stream.h"

namespace keldwick {
namespace {

using test::LoopbackServer;
using test::OkReply;
using test::RawRequest;
using test::Reply;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The User-Agent line sent when RequestOptions leaves userAgent unset; every expected header list
// starts with Host and then this line.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The Accept line added by the request, left out when the caller's header text already holds an
// accept header name in any letter case, even inside X-Accept.
const std::string kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

// The outcome of one TimedRequest, its out-parameters included.
struct Fetched {
  Bytes body;
  // Starts as "untouched", so a test can tell an exchange that never wrote the reply headers from
  // one that wrote them empty.
  Text headers = "untouched";
  // Seeded by Fetch with the caller's cookie text; TimedRequest reads it and may write merged
  // cookies back through cookieText.
  Text cookies;
};

// Runs TimedRequest with both out-pointers aimed at its own result, so a test sees body, reply
// headers and cookie text together; the default "unchanged" shows whether the exchange wrote
// cookies back.
Fetched Fetch(const std::string& url, RequestOptions options = {},
              const Text& cookies = "unchanged") {
  Fetched out;
  out.cookies = cookies;
  options.replyHeadersOut = &out.headers;
  // The pointer works both ways: its text goes out as the Cookie line, and Set-Cookie lines of the
  // reply are merged into it.
  options.cookieText = &out.cookies;
  out.body = TimedRequest(url, options);
  return out;
}

// Waits until the abandoned workers of a test have ended, so none outlives it.
void AwaitIdleWorkers() {
  // Polls every 5 ms for up to ten seconds, then fails the test if any worker is still running.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (RunningRequestWorkers() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(RunningRequestWorkers(), 0);
}

// A server that answers every request with `reply`.
LoopbackServer Answering(std::string reply) {
  // The lambda holds its own copy of reply, so the server can go on answering after this function
  // returns.
  return LoopbackServer([reply](const RawRequest&) { return Reply{reply}; });
}

// One row of the header table: the options handed in and what the server must receive.
struct HeaderCase {
  const char* name;
  // Both std::nullopt and an empty text give GET; any other accepted text is sent as written, in
  // its own letter case.
  OptionalText verb;
  Text headerText;
  Text cookieText;
  Text postData;
  std::string requestVerb;
  Lines ownLines;  // the lines behind Host and User-Agent; "URL" stands for the Referer URL
  std::string sentBody;
};

TEST(Exchange, SendsExactlyTheComposedHeaderLines) {
  // A two-million-byte body; its case checks that only Content-Type and Content-Length are added
  // for it, with no Expect line.
  const std::string bigPost(2'000'000, 'p');
  // Marks where the Referer line goes; the loop below puts the full request URL in its place.
  const std::string referer = "Referer: URL";
  const HeaderCase cases[] = {
      {"get",
       std::nullopt,
       "",
       "",
       "",
       "GET",
       {kAcceptLine, referer, "Accept-Language: zh-cn"},
       ""},
      {"empty verb", "", "", "", "", "GET", {kAcceptLine, referer, "Accept-Language: zh-cn"}, ""},
      {"verb text kept",
       "get",
       "",
       "",
       "",
       "get",
       {kAcceptLine, referer, "Accept-Language: zh-cn"},
       ""},
      {"accept suppressed",
       "GET",
       "accept: text/html\r\n",
       "",
       "",
       "GET",
       {"accept: text/html", referer, "Accept-Language: zh-cn"},
       ""},
      {"referer without space does not suppress",
       "GET",
       "Referer:x\r\n",
       "",
       "",
       "GET",
       {"Referer:x", kAcceptLine, referer, "Accept-Language: zh-cn"},
       ""},
      {"accept inside another name: no Accept line at all",
       "GET",
       "X-Accept: 1\r\n",
       "",
       "",
       "GET",
       {"X-Accept: 1", referer, "Accept-Language: zh-cn"},
       ""},
      {"cookie line",
       "GET",
       "Cookie: z=0\r\n",
       "a=1",
       "",
       "GET",
       {"Cookie: z=0", kAcceptLine, referer, "Accept-Language: zh-cn", "Cookie: a=1"},
       ""},
      {"post",
       "POST",
       "",
       "",
       "a=1&b=2",
       "POST",
       {kAcceptLine, referer, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"},
       "a=1&b=2"},
      {"post keeps the caller's type",
       "post",
       "Content-Type: text/plain\r\n",
       "c=1",
       "x",
       "post",
       {"Content-Type: text/plain", kAcceptLine, referer, "Accept-Language: zh-cn", "Cookie: c=1",
        "Content-Length: 1"},
       "x"},
      {"post without data",
       "POST",
       "",
       "",
       "",
       "POST",
       {kAcceptLine, referer, "Accept-Language: zh-cn"},
       ""},
      {"large post without Expect",
       "POST",
       "",
       "",
       bigPost,
       "POST",
       {kAcceptLine, referer, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", "Content-Length: 2000000"},
       bigPost},
  };
  // Each case gets its own server, so exactly one request is recorded per case.
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server = Answering(OkReply("hi"));
    const std::string url = "http://" + server.HostAndPort() + "/s?wd=x";
    RequestOptions options;
    options.verb = c.verb;
    options.headerText = c.headerText;
    options.postData = c.postData;
    const Fetched got = Fetch(url, options, c.cookieText);
    EXPECT_EQ(got.body, "hi");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, c.requestVerb + " /s?wd=x HTTP/1.1");
    // Host and User-Agent always lead, in that order; the rest comes from the case.
    Lines expected = {"Host: " + server.HostAndPort(), kAgentLine};
    for (const std::string& line : c.ownLines) {
      expected.push_back(line == referer ? "Referer: " + url : line);
    }
    // The whole list is compared, so an extra, missing or reordered line fails.
    EXPECT_EQ(requests[0].headerLines, expected);
    EXPECT_EQ(requests[0].body, c.sentBody);
  }
}

TEST(Exchange, RefusedVerbsSendNothing) {
  LoopbackServer server = Answering(OkReply("hi"));
  // The last verb has a leading space: verb text is matched as given, not trimmed.
  for (const char* verb : {"HEAD", "PUT", "DELETE", " GET"}) {
    SCOPED_TRACE(verb);
    RequestOptions options;
    options.verb = verb;
    const Fetched got = Fetch("http://" + server.HostAndPort() + "/", options);
    EXPECT_EQ(got.body, "");
    // A refused verb empties the reply headers but leaves the cookie text as it was.
    EXPECT_EQ(got.headers, "");
    EXPECT_EQ(got.cookies, "unchanged");
  }
  // Across all four verbs the server saw no request at all.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Exchange, WorkerChecksItsStream) {
  // Stream number 0 is refused outright.
  EXPECT_FALSE(RequestWorker(0));

  const FileNumber other = OpenMemoryStream();
  WriteItems(other, {TextItem("Other"), TextItem("http://127.0.0.1:1/")});
  // A stream whose first item is not the one the worker expects is refused and its contents are
  // left as written.
  EXPECT_FALSE(RequestWorker(other));
  EXPECT_EQ(FileLength(other), 6 + 20);
  CloseFile(other);

  // A refused verb empties the stream and writes no reply.
  const FileNumber refused = OpenMemoryStream();
  WriteItems(refused, {TextItem("Pellwyn"), TextItem("http://127.0.0.1:1/"), TextItem("PUT")});
  EXPECT_FALSE(RequestWorker(refused));
  EXPECT_EQ(FileLength(refused), 0);
  CloseFile(refused);
}

TEST(Exchange, PercentEncodesUnsafeTargetBytes) {
  LoopbackServer server = Answering(OkReply("ok"));
  const std::string base = "http://" + server.HostAndPort();
  // The target mixes spaces, high bytes, quotes, delimiters, DEL and tab with a valid %41, a bad
  // %zz and characters that stay as they are; the .. segment is not resolved.
  const std::string url = base + "/a/../s?wd=a b\xC4\xE3\"#<>\\^`{|}\x7F\t%41%zz[]'~&x=1";
  EXPECT_EQ(Fetch(url).body, "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only the unsafe bytes become %XX with uppercase hex; a % is left alone, so %41 and %zz pass
  // unchanged, and [ ] ' ~ & are kept.
  EXPECT_EQ(requests[0].target,
            "/a/../s?wd=a%20b%C4%E3%22%23%3C%3E%5C%5E%60%7B%7C%7D%7F%09%41%zz[]'~&x=1");
  // The Referer line carries the URL in the same encoding.
  EXPECT_EQ(requests[0].headerLines[3], "Referer: " + base + requests[0].target);
}

// The header block as it arrived, line by line; a bare CR or LF stays inside
// its line.
std::vector<std::string> RawHeadLines(const std::string& raw) {
  // Everything before the blank line that ends the head; with no blank line, substr with npos
  // keeps the whole text.
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    // Splitting only on CR LF keeps a lone CR or LF inside its line, where the byte checks of the
    // test catch it.
    const std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end - start));
    // The last piece runs to the end, since a length of npos minus start still reaches past the
    // end of the string.
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST(Exchange, NoSourceInjectsHeaderLines) {
  LoopbackServer server = Answering(OkReply("ok"));
  const std::string base = "http://" + server.HostAndPort();
  struct Case {
    const char* name;
    std::string url;
    Text headerText;
    Text cookieText;
    Text userAgent;
  };
  // Each case pushes CR, LF, other control bytes or a folded line through one input: the URL, the
  // header text, the cookie text or the agent.
  const Case cases[] = {
      {"host setting", base + "/\r\nX-Evil: 1\r\nHost: evil.test/s?wd=a.com", "", "", ""},
      {"address with a bare CR", base + "/s?wd=a.com\rX-Injected: evil&pn=0", "", "", ""},
      {"address with control bytes", base + "/s?wd=a\x01\x7F\nX-Injected: evil", "", "", ""},
      {"header text", base + "/", "X-A: 1\rX-Injected: evil\r\n\tX-Fold: 1\nX-Evil: 1\r\n", "", ""},
      {"cookie text", base + "/", "", "a=1\r\nX-Evil: 1\rb=\x02", ""},
      {"agent", base + "/", "", "", "Agent\r\nX-Evil: 1"},
  };
  // The server is shared across cases, so the running count ties each recorded request to its
  // case.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestOptions options;
    options.headerText = c.headerText;
    if (!c.userAgent.empty()) options.userAgent = c.userAgent;
    EXPECT_EQ(Fetch(c.url, options, c.cookieText).body, "ok");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), ++seen);
    int hosts = 0;
    for (const std::string& line : RawHeadLines(requests.back().raw)) {
      SCOPED_TRACE(line);
      // No empty line may appear inside the head, since an early blank line would end it and turn
      // the rest into body.
      ASSERT_FALSE(line.empty());
      for (const char ch : line) {
        // Every byte must be printable ASCII or a high byte; control bytes and DEL must all be
        // gone.
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
      }
      // A leading space would make the line a continuation of the one above it.
      EXPECT_NE(line[0], ' ');
      EXPECT_FALSE(line.starts_with("X-Evil") || line.starts_with("X-Injected"));
      if (line.starts_with("Host:")) ++hosts;
    }
    // Exactly one Host line, and the first header names the real server, not an injected host.
    EXPECT_EQ(hosts, 1);
    EXPECT_EQ(requests.back().headerLines[0], "Host: " + server.HostAndPort());
  }
}

TEST(Exchange, GoesThroughAProxy) {
  LoopbackServer target = Answering(OkReply("direct"));
  LoopbackServer proxy = Answering(OkReply("proxied"));
  const std::string url = "http://" + target.HostAndPort() + "/x?y=1";

  RequestOptions viaProxy;
  viaProxy.proxy = proxy.HostAndPort();
  EXPECT_EQ(Fetch(url, viaProxy).body, "proxied");
  const auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Through a proxy the request line carries the absolute URL rather than just the path.
  EXPECT_EQ(seen[0].requestLine, "GET " + url + " HTTP/1.1");

  RequestOptions blank;
  // A proxy text of spaces and high bytes counts as no proxy, so the request goes straight to the
  // target.
  blank.proxy = "  \xA1\xA1 ";
  EXPECT_EQ(Fetch(url, blank).body, "direct");
  EXPECT_EQ(target.Requests().size(), 1u);
}

// A proxy text that is no proxy URL sends nothing, neither to a proxy nor
// straight to the server, and is named as malformed.
TEST(Exchange, AMalformedProxyIsNamedAndSendsNothing) {
  LoopbackServer target = Answering(OkReply("direct"));
  const std::string url = "http://" + target.HostAndPort() + "/";
  // Each entry is malformed in its own way: a port out of range, another scheme, a path, an
  // unclosed bracket, a space in the host.
  for (const std::string proxy :
       {"http://127.0.0.1:99999", "ftp://127.0.0.1:3128", "http://127.0.0.1:3128/path",
        "http://[::1:3128", "http://pro xy:3128"}) {
    SCOPED_TRACE(proxy);
    ReplyInfo info;
    RequestOptions options;
    options.proxy = proxy;
    options.replyInfoOut = &info;
    EXPECT_EQ(Fetch(url, options).body, "");
    EXPECT_EQ(info.failure, RequestFailure::kProxyMalformed);
    // FailureText gives the fixed message for this failure.
    EXPECT_EQ(FailureText(info.failure), "代理地址格式不正确");
  }
  // In no case did anything reach the target directly.
  EXPECT_EQ(target.Requests().size(), 0u);
}

TEST(Exchange, AnswersAuthentication) {
  // Answers 401 until a request carries Authorization, then echoes the value of that header as the
  // body.
  LoopbackServer server([](const RawRequest& r) {
    for (const std::string& line : r.headerLines) {
      if (line.starts_with("Authorization: ")) return Reply{OkReply(line.substr(15))};
    }
    return Reply{
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"k\"\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n"};
  });
  RequestOptions options;
  options.userName = "u";
  options.password = "p";
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/", options);
  // The body is the Authorization value the client sent after the 401, built from the user name
  // and password.
  EXPECT_EQ(got.body, "Basic dTpw");
  // The headers handed back are those of the final 200, not of the 401.
  EXPECT_TRUE(got.headers.starts_with("HTTP/1.1 200 OK\r\n"));
  // Without user name and password the 401 stands and the body is empty.
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/").body, "");
}

// Content-Encoding alone says whether a body is gzip: the word elsewhere in
// the headers (a cookie, a note) leaves a plain page as it came, and a body
// that does not decode is a failed page, not an empty one.
TEST(Exchange, DecodesGzipByContentEncodingOnly) {
  const std::string plain = test::Noise(50'000);
  const std::string packed = test::Gzip(plain);
  struct Case {
    const char* name;
    std::string reply;
    Bytes body;
    RequestFailure failure;
  };
  // About 6 KB of filler headers, 100 lines of 50 bytes each, placed before Content-Encoding so
  // the coding is found past a large block.
  const std::string bigHeaders = [] {
    std::string lines;
    for (int i = 0; i < 100; ++i)
      lines += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
    return lines;
  }();
  constexpr RequestFailure kNone = RequestFailure::kNone;
  constexpr RequestFailure kUndecodable = RequestFailure::kUndecodable;
  const Case cases[] = {
      {"content-encoding", OkReply(packed, "Content-Encoding: gzip\r\n"), plain, kNone},
      {"any letter case", OkReply(packed, "content-encoding: GZIP\r\n"), plain, kNone},
      {"x-gzip", OkReply(packed, "Content-Encoding:x-gzip \r\n"), plain, kNone},
      {"identity", OkReply("<html>", "Content-Encoding: identity\r\n"), "<html>", kNone},
      {"gzip in a cookie", OkReply("<html>", "Set-Cookie: enc=gzip\r\n"), "<html>", kNone},
      {"gzip in a note", OkReply("<html>", "X-Note: gzip\r\n"), "<html>", kNone},
      {"not gzip after all", OkReply("<html>", "Content-Encoding: gzip\r\n"), "", kUndecodable},
      {"cut short", OkReply(packed.substr(0, packed.size() / 2), "Content-Encoding: gzip\r\n"), "",
       kUndecodable},
      {"another coding", OkReply(packed, "Content-Encoding: br\r\n"), "", kUndecodable},
      {"6 KB header block", OkReply(packed, bigHeaders + "Content-Encoding: gzip\r\n"), plain,
       kNone},
      {"chunked gzip",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n"
       "Connection: close\r\n\r\n" +
           [&] {
             char size[16];
             // The chunk size in lowercase hex, then the data and the zero-size last chunk.
             std::snprintf(size, sizeof size, "%zx", packed.size());
             return std::string(size) + "\r\n" + packed + "\r\n0\r\n\r\n";
           }(),
       plain, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server = Answering(c.reply);
    ReplyInfo info;
    RequestOptions options;
    options.replyInfoOut = &info;
    options.reuseConnections = false;  // leaves the idle handles to the reuse test
    const Fetched got = Fetch("http://" + server.HostAndPort() + "/", options);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(info.failure, c.failure);
    // The header block of the reply, up to and including its blank line.
    const std::string block = c.reply.substr(0, c.reply.find("\r\n\r\n") + 4);
    // Expected headers are that block with each exactly-cased Set-Cookie: given one more space.
    EXPECT_EQ(got.headers, ReplaceSubtext(block, "Set-Cookie:", Text("Set-Cookie: "), std::nullopt,
                                          std::nullopt, true));
  }
}

TEST(Exchange, RemovesChunkedTransferCoding) {
  // Two chunks, the second with an extension, then a trailer line; only the chunk data forms the
  // body.
  LoopbackServer server = Answering(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/").body, "hello world");
}

TEST(Exchange, FollowsRedirectsAndHandsBackTheLastBlock) {
  // The handler needs the server's own address for an absolute Location, so it reads it through
  // this pointer, set right after construction.
  LoopbackServer* self = nullptr;
  LoopbackServer server([&self](const RawRequest& r) {
    const std::string close = "Content-Length: 5\r\nConnection: close\r\n\r\nmoved";
    if (r.target == "/a") {
      // /a redirects with a relative Location and sets a cookie; /b then sends an absolute
      // Location to /c.
      return Reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: r=1\r\n" + close};
    }
    if (r.target == "/b") {
      return Reply{"HTTP/1.1 301 Moved\r\nLocation: http://" + self->HostAndPort() + "/c\r\n" +
                   close};
    }
    if (r.target == "/loop") return Reply{"HTTP/1.1 302 Found\r\nLocation: /loop\r\n" + close};
    if (r.target == "/post") return Reply{"HTTP/1.1 303 See Other\r\nLocation: /c\r\n" + close};
    return Reply{OkReply("done", "X-Final: 1\r\n")};
  });
  self = &server;
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/a", {}, "k=1");
  EXPECT_EQ(got.body, "done");
  EXPECT_EQ(got.headers,
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n"
            "X-Final: 1\r\n\r\n");
  // The cookie set by the first redirect goes out on every later hop and comes back.
  EXPECT_EQ(got.cookies, "k=1;  r=1");
  const auto hops = server.Requests();
  // Three hops: /a, /b and /c.
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0].headerLines.back(), "Cookie: k=1");
  // The merged text carries the two spaces left by the Set-Cookie rewrite.
  EXPECT_EQ(hops[1].headerLines.back(), "Cookie: k=1;  r=1");
  EXPECT_EQ(hops[2].headerLines.back(), "Cookie: k=1;  r=1");

  // Without a cookie text from the caller nothing is carried between hops.
  TimedRequest("http://" + server.HostAndPort() + "/a");
  // Three more hops, none with a Cookie line, so Accept-Language stays the last header.
  const auto plain = server.Requests();
  ASSERT_EQ(plain.size(), 6u);
  for (std::size_t i = 3; i < 6; ++i)
    EXPECT_EQ(plain[i].headerLines.back(), "Accept-Language: zh-cn");

  // Not following: the 3xx reply itself, with its Location.
  RequestOptions stay;
  stay.followRedirects = false;
  ReplyInfo info;
  stay.replyInfoOut = &info;
  // The 302 comes back with its own five-byte body, status and Location filled in, and no failure.
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/a", stay).body, "moved");
  EXPECT_EQ(info.status, 302);
  EXPECT_EQ(info.location, "/b");
  EXPECT_EQ(info.failure, RequestFailure::kNone);
  EXPECT_EQ(server.Requests().size(), 7u);

  RequestOptions looping;
  looping.replyInfoOut = &info;
  // /loop redirects to itself; after 11 requests the exchange gives up with an empty body and a
  // status failure.
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/loop", looping).body, "");
  EXPECT_EQ(info.failure, RequestFailure::kStatus);
  EXPECT_EQ(server.Requests().size(), 7u + 11u);

  // A POST answered by 303 goes on as a GET without the body and its lines.
  RequestOptions post;
  post.verb = "POST";
  post.postData = "a=1";
  // An empty cookie text is handed in, and the 303 turns the POST into a GET of /c.
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/post", post, "").body, "done");
  const auto all = server.Requests();
  ASSERT_EQ(all.size(), 20u);
  // Request 18 is the POST with its body; request 19 is the GET that followed the 303, with no
  // body and no Content lines.
  EXPECT_EQ(all[18].requestLine, "POST /post HTTP/1.1");
  EXPECT_EQ(all[18].body, "a=1");
  EXPECT_EQ(all[19].requestLine, "GET /c HTTP/1.1");
  EXPECT_EQ(all[19].headerLines.back(), "Accept-Language: zh-cn");
  EXPECT_EQ(all[19].body, "");
}

TEST(Exchange, RewritesAndMergesSetCookies) {
  LoopbackServer server = Answering(
      OkReply("body", "Set-Cookie: a=1; path=/\r\nset-cookie: b=2\r\nSet-Cookie:c=3\r\n"));
  const std::string url = "http://" + server.HostAndPort() + "/";
  const Fetched got = Fetch(url, {}, "x=9");
  EXPECT_EQ(got.body, "body");
  // Only the exactly-cased Set-Cookie names gain a space; the lowercase line is left as it came.
  EXPECT_NE(got.headers.find("\r\nSet-Cookie:  a=1; path=/\r\nset-cookie: b=2\r\n"
                             "Set-Cookie: c=3\r\n"),
            std::string::npos);
  // Merged into x=9: a=1 keeps the two spaces of the rewrite and loses its attributes, c=3
  // follows, and b=2 from the lowercase line is not merged.
  EXPECT_EQ(got.cookies, "x=9;  a=1; c=3");

  // The merged text goes out on the next exchange.
  Fetch(url, {}, got.cookies);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headerLines.back(), "Cookie: x=9;  a=1; c=3");
}

TEST(Exchange, ZeroByteInTheHeaderBlockFailsTheExchange) {
  // A header line with a zero byte; the length 12 keeps that byte inside the string.
  LoopbackServer server = Answering(OkReply("body", std::string("X-Odd: a\0b\r\n", 12)));
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/", {}, "k=1");
  EXPECT_EQ(got.body, "");
  // The head is handed back only up to the line with the zero byte, while the body is dropped and
  // the cookie text stays as given.
  EXPECT_TRUE(got.headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(got.headers.find("X-Odd"), std::string::npos);
  EXPECT_EQ(got.cookies, "k=1");
}

TEST(Exchange, FailedTransfersGiveAnEmptyBody) {
  // A server opened and closed inside this block leaves a port that refuses connections.
  int closedPort = 0;
  {
    LoopbackServer gone = Answering("");
    closedPort = gone.Port();
  }
  // Both servers promise 1000 bytes and send only 100, then one resets the connection and the
  // other closes it.
  const std::string partial =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nSet-Cookie: a=1\r\n\r\n" + std::string(100, 'b');
  // What comes back from the cut replies: the head with its Set-Cookie rewritten, though the
  // cookie text is not merged.
  const std::string partialHeaders =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nSet-Cookie:  a=1\r\n\r\n";
  LoopbackServer reset([&](const RawRequest&) { return Reply{partial, true}; });
  LoopbackServer cut = Answering(partial);
  struct Case {
    const char* name;
    std::string url;
    Text headers;
  };
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/", ""},
      {"reset mid-body", "http://" + reset.HostAndPort() + "/", partialHeaders},
      {"closed mid-body", "http://" + cut.HostAndPort() + "/", partialHeaders},
      {"host that cannot be a server name", "http://bad host/", ""},
      {"port out of range", "http://127.0.0.1:70000/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched got = Fetch(c.url, {}, "k=1");
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.headers, c.headers);
    // Whatever failed, the cookie text is not touched.
    EXPECT_EQ(got.cookies, "k=1");
  }
}

TEST(Exchange, BodyOverTheCapFails) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "64 MiB through shadow memory takes seconds and shows no thread interplay";
#endif
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  // One byte over kMaxBodyBytes with no length, so the body is read until the server closes.
  LoopbackServer server = Answering(head + std::string(kMaxBodyBytes + 1, 'e'));
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/", {}, "k=1");
  EXPECT_EQ(got.body, "");
  // The head still comes back, the body does not.
  EXPECT_EQ(got.headers, head);
  EXPECT_EQ(got.cookies, "k=1");
  ReplyInfo info;
  RequestOptions options;
  options.replyInfoOut = &info;
  // A second exchange to read the failure reason that goes with the cap.
  TimedRequest("http://" + server.HostAndPort() + "/", options);
  EXPECT_EQ(info.failure, RequestFailure::kBodyTooLarge);
}

TEST(Exchange, ReturnsWhenTheWorkerEnds) {
  LoopbackServer server([](const RawRequest&) {
    // Each reply waits 200 ms, well inside any time-out tried below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Reply{OkReply("late")};
  });
  // Left out, 0 and negative all mean the default time-out, not an instant one.
  for (const OptionalInt timeout :
       {OptionalInt(5), OptionalInt(0), OptionalInt(-1), OptionalInt()}) {
    SCOPED_TRACE(timeout.value_or(999));
    RequestOptions options;
    options.timeoutSeconds = timeout;
    const auto start = Clock::now();
    EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/", options).body, "late");
    // The call must return as soon as the 200 ms reply arrives; three seconds shows that no case
    // waited for a timer.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(Exchange, GivesUpOnAServerThatNeverAnswers) {
  {
    LoopbackServer server([](const RawRequest&) {
      Reply reply;
      // The server holds the connection open and never replies.
      reply.neverAnswer = true;
      return reply;
    });
    RequestOptions options;
    options.timeoutSeconds = 2;
    const auto start = Clock::now();
    const Fetched got = Fetch("http://" + server.HostAndPort() + "/", options, "k=1");
    const auto waited = Clock::now() - start;
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.headers, "");
    EXPECT_EQ(got.cookies, "k=1");
    // The wait must match the two-second time-out: at least 1.9 s and under 3.5 s.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    // The abandoned worker ends on its own, with the server still holding on.
    AwaitIdleWorkers();
  }
}

TEST(Exchange, SaysWhyItFailed) {
  int closedPort = 0;
  {
    LoopbackServer gone = Answering("");
    closedPort = gone.Port();
  }
  LoopbackServer notFound =
      Answering("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
  LoopbackServer broken =
      Answering("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops");
  LoopbackServer silent([](const RawRequest&) {
    Reply reply;
    reply.neverAnswer = true;
    return reply;
  });
  LoopbackServer fine = Answering(OkReply("ok"));
  struct Case {
    const char* name;
    std::string url;
    RequestFailure failure;
    std::int32_t status;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/",
       RequestFailure::kConnectionRefused, 0},
      // The .invalid domain never resolves; the resolver says so without waiting.
      {"unknown host", "http://nonexistent.invalid/", RequestFailure::kHostNotFound, 0},
      {"time-out", "http://" + silent.HostAndPort() + "/", RequestFailure::kTimedOut, 0},
      {"404", "http://" + notFound.HostAndPort() + "/", RequestFailure::kStatus, 404},
      {"500", "http://" + broken.HostAndPort() + "/", RequestFailure::kStatus, 500},
      {"fine", "http://" + fine.HostAndPort() + "/", RequestFailure::kNone, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestOptions options;
    // One second for the silent server, thirty for the others so none of them times out.
    options.timeoutSeconds = c.failure == RequestFailure::kTimedOut ? 1 : 30;
    ReplyInfo info;
    options.replyInfoOut = &info;
    TimedRequest(c.url, options);
    EXPECT_EQ(info.failure, c.failure) << FailureText(info.failure);
    // status stays 0 where no reply arrived, and carries the code for 404 and 500.
    EXPECT_EQ(info.status, c.status);
  }
  AwaitIdleWorkers();
}

TEST(Exchange, KeepsOneConnectionAlivePerHost) {
  LoopbackServer server([](const RawRequest& r) {
    // Echoes the target with a Content-Length and no Connection: close, so the connection can stay
    // open between requests.
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) +
                 "\r\n\r\n" + r.target};
  });
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    const std::size_t before = server.ConnectionCount();
    for (int i = 0; i < 20; ++i) {
      const std::string path = "/page/" + std::to_string(i);
      RequestOptions options;
      options.reuseConnections = reuse;
      EXPECT_EQ(TimedRequest("http://" + server.HostAndPort() + path, options), path);
    }
    // With reuse all 20 requests share one connection; without it each request opens its own.
    EXPECT_EQ(server.ConnectionCount() - before, reuse ? 1u : 20u);
  }
  // The requests themselves are the same either way.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 40u);
  // The first request of each run sends the same lines, so reuse changes only the connection.
  EXPECT_EQ(requests[0].headerLines, requests[20].headerLines);
}

TEST(Exchange, ManyCallersAtOnce) {
  LoopbackServer server([](const RawRequest& r) { return Reply{OkReply(r.target)}; });
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  // Eight threads of 25 requests each, 200 in all; every path is unique, so a reply handed to the
  // wrong caller would not match.
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        if (TimedRequest("http://" + server.HostAndPort() + path) == path) ++good;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(good.load(), 200);
  // Every thread has joined, and any workers still running must end before the test does.
  AwaitIdleWorkers();
}

}  // namespace
}  // namespace keldwick
