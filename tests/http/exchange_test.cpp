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

const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const std::string kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

// The outcome of one TimedRequest, its out-parameters included.
struct Fetched {
  Bytes body;
  Text headers = "untouched";
  Text cookies;
};

Fetched Fetch(const std::string& url, RequestOptions options = {},
              const Text& cookies = "unchanged") {
  Fetched out;
  out.cookies = cookies;
  options.replyHeadersOut = &out.headers;
  options.cookieText = &out.cookies;
  out.body = TimedRequest(url, options);
  return out;
}

// Waits until the abandoned workers of a test have ended, so none outlives it.
void AwaitIdleWorkers() {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (RunningRequestWorkers() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(RunningRequestWorkers(), 0);
}

// A server that answers every request with `reply`.
LoopbackServer Answering(std::string reply) {
  return LoopbackServer([reply](const RawRequest&) { return Reply{reply}; });
}

struct HeaderCase {
  const char* name;
  OptionalText verb;
  Text headerText;
  Text cookieText;
  Text postData;
  std::string requestVerb;
  Lines ownLines;  // the lines behind Host and User-Agent; "URL" stands for the Referer URL
  std::string sentBody;
};

TEST(Exchange, SendsExactlyTheComposedHeaderLines) {
  const std::string bigPost(2'000'000, 'p');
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
    Lines expected = {"Host: " + server.HostAndPort(), kAgentLine};
    for (const std::string& line : c.ownLines) {
      expected.push_back(line == referer ? "Referer: " + url : line);
    }
    EXPECT_EQ(requests[0].headerLines, expected);
    EXPECT_EQ(requests[0].body, c.sentBody);
  }
}

TEST(Exchange, RefusedVerbsSendNothing) {
  LoopbackServer server = Answering(OkReply("hi"));
  for (const char* verb : {"HEAD", "PUT", "DELETE", " GET"}) {
    SCOPED_TRACE(verb);
    RequestOptions options;
    options.verb = verb;
    const Fetched got = Fetch("http://" + server.HostAndPort() + "/", options);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.headers, "");
    EXPECT_EQ(got.cookies, "unchanged");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Exchange, WorkerChecksItsStream) {
  EXPECT_FALSE(RequestWorker(0));

  const FileNumber other = OpenMemoryStream();
  WriteItems(other, {TextItem("Other"), TextItem("http://127.0.0.1:1/")});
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
  const std::string url = base + "/a/../s?wd=a b\xC4\xE3\"#<>\\^`{|}\x7F\t%41%zz[]'~&x=1";
  EXPECT_EQ(Fetch(url).body, "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/a/../s?wd=a%20b%C4%E3%22%23%3C%3E%5C%5E%60%7B%7C%7D%7F%09%41%zz[]'~&x=1");
  // The Referer line carries the URL as it was given.
  EXPECT_EQ(requests[0].headerLines[3], "Referer: " + url);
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
  EXPECT_EQ(seen[0].requestLine, "GET " + url + " HTTP/1.1");

  RequestOptions blank;
  blank.proxy = "  \xA1\xA1 ";
  EXPECT_EQ(Fetch(url, blank).body, "direct");
  EXPECT_EQ(target.Requests().size(), 1u);
}

TEST(Exchange, AnswersAuthentication) {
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
  EXPECT_EQ(got.body, "Basic dTpw");
  EXPECT_TRUE(got.headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/").body, "");
}

TEST(Exchange, DecodesGzipWhenTheHeadersSayGzip) {
  const std::string plain = test::Noise(50'000);
  const std::string packed = test::Gzip(plain);
  struct Case {
    const char* name;
    std::string reply;
    Bytes body;
  };
  const std::string bigHeaders = [] {
    std::string lines;
    for (int i = 0; i < 100; ++i)
      lines += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
    return lines;
  }();
  const Case cases[] = {
      {"content-encoding", OkReply(packed, "Content-Encoding: gzip\r\n"), plain},
      {"case matters", OkReply(packed, "Content-Encoding: GZIP\r\n"), packed},
      {"not gzip after all", OkReply("<html>", "X-Note: gzip\r\n"), ""},
      {"6 KB header block", OkReply(packed, bigHeaders + "Content-Encoding: gzip\r\n"), plain},
      {"chunked gzip",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n"
       "Connection: close\r\n\r\n" +
           [&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", packed.size());
             return std::string(size) + "\r\n" + packed + "\r\n0\r\n\r\n";
           }(),
       plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server = Answering(c.reply);
    const Fetched got = Fetch("http://" + server.HostAndPort() + "/");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.headers, c.reply.substr(0, c.reply.find("\r\n\r\n") + 4));
  }
}

TEST(Exchange, RemovesChunkedTransferCoding) {
  LoopbackServer server = Answering(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/").body, "hello world");
}

TEST(Exchange, FollowsRedirectsAndHandsBackTheLastBlock) {
  LoopbackServer* self = nullptr;
  LoopbackServer server([&self](const RawRequest& r) {
    const std::string close = "Content-Length: 5\r\nConnection: close\r\n\r\nmoved";
    if (r.target == "/a") {
      return Reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: r=1\r\n" + close};
    }
    if (r.target == "/b") {
      return Reply{"HTTP/1.1 301 Moved\r\nLocation: http://" + self->HostAndPort() + "/c\r\n" +
                   close};
    }
    if (r.target == "/loop") return Reply{"HTTP/1.1 302 Found\r\nLocation: /loop\r\n" + close};
    return Reply{OkReply("done", "X-Final: 1\r\n")};
  });
  self = &server;
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/a", {}, "");
  EXPECT_EQ(got.body, "done");
  EXPECT_EQ(got.headers,
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n"
            "X-Final: 1\r\n\r\n");
  // Cookies of the intermediate replies are not merged: only the final block is.
  EXPECT_EQ(got.cookies, "");
  EXPECT_EQ(server.Requests().size(), 3u);

  EXPECT_EQ(Fetch("http://" + server.HostAndPort() + "/loop").body, "");
}

TEST(Exchange, RewritesAndMergesSetCookies) {
  LoopbackServer server = Answering(
      OkReply("body", "Set-Cookie: a=1; path=/\r\nset-cookie: b=2\r\nSet-Cookie:c=3\r\n"));
  const std::string url = "http://" + server.HostAndPort() + "/";
  const Fetched got = Fetch(url, {}, "x=9");
  EXPECT_EQ(got.body, "body");
  EXPECT_NE(got.headers.find("\r\nSet-Cookie:  a=1; path=/\r\nset-cookie: b=2\r\n"
                             "Set-Cookie: c=3\r\n"),
            std::string::npos);
  EXPECT_EQ(got.cookies, "x=9;  a=1; c=3");

  // The merged text goes out on the next exchange.
  Fetch(url, {}, got.cookies);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headerLines.back(), "Cookie: x=9;  a=1; c=3");
}

TEST(Exchange, ZeroByteInTheHeaderBlockFailsTheExchange) {
  LoopbackServer server = Answering(OkReply("body", std::string("X-Odd: a\0b\r\n", 12)));
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/", {}, "k=1");
  EXPECT_EQ(got.body, "");
  EXPECT_TRUE(got.headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(got.headers.find("X-Odd"), std::string::npos);
  EXPECT_EQ(got.cookies, "k=1");
}

TEST(Exchange, FailedTransfersGiveAnEmptyBody) {
  int closedPort = 0;
  {
    LoopbackServer gone = Answering("");
    closedPort = gone.Port();
  }
  const std::string partial =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nSet-Cookie: a=1\r\n\r\n" + std::string(100, 'b');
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
    EXPECT_EQ(got.cookies, "k=1");
  }
}

TEST(Exchange, BodyOverTheCapFails) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "64 MiB through shadow memory takes seconds and shows no thread interplay";
#endif
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  LoopbackServer server = Answering(head + std::string(kMaxBodyBytes + 1, 'e'));
  const Fetched got = Fetch("http://" + server.HostAndPort() + "/", {}, "k=1");
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(got.headers, head);
  EXPECT_EQ(got.cookies, "k=1");
}

TEST(Exchange, ReturnsWhenTheWorkerEnds) {
  LoopbackServer server([](const RawRequest&) {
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
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(Exchange, GivesUpOnAServerThatNeverAnswers) {
  {
    LoopbackServer server([](const RawRequest&) {
      Reply reply;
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
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    EXPECT_EQ(RunningRequestWorkers(), 1);
  }
  // The server is gone: the abandoned worker ends on its own.
  AwaitIdleWorkers();
}

TEST(Exchange, ManyCallersAtOnce) {
  LoopbackServer server([](const RawRequest& r) { return Reply{OkReply(r.target)}; });
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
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
  AwaitIdleWorkers();
}

}  // namespace
}  // namespace keldwick
