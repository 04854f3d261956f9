#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "base/text.hpp"
#include "blob/blob.hpp"
#include "net/dns.hpp"
#include "net/http_cache.hpp"
#include "net/tls.hpp"
#include "stream_testing/run.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;
using stream::testing::run;

constexpr const char* kHost = "files.example.test";

// The answers of the test's HTTPS server, by path.
void answer(const testing::HttpsServer& server, int version, const testing::HttpRequest& req,
            testing::HttpResponse& res) {
  std::string path(req.target());
  if (path == "/ok") {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "hello";
  } else if (path == "/png") {
    res.set(http::field::content_type, "image/png");
    res.body() = "png";
  } else if (path == "/var" && version == 3) {
    // A server error at version 3 lets a background refresh fail while an older body is still
    // cached.
    res.result(http::status::service_unavailable);
  } else if (path == "/var" || path == "/app.xdc") {
    res.set(http::field::content_type, "application/octet-stream");
    res.body() = "v" + std::to_string(version);
  } else if (path == "/latin1") {
    res.set(http::field::content_type, "text/plain; charset=iso-8859-1");
    // The bytes 0xfc and 0xdf are letters in ISO-8859-1 but not valid UTF-8, which the cached text
    // test relies on.
    res.body() = "gr\xfc\xdf";
  } else if (path == "/none") {
    res.body() = "x";
  } else if (path == "/rel") {
    res.result(http::status::found);
    // Without a leading slash this is resolved against "/rel" and leads to "/ok".
    res.set(http::field::location, "ok");
  } else if (path == "/abs") {
    res.result(http::status::moved_permanently);
    res.set(http::field::location, server.url("/png"));
  } else if (path == "/down") {
    res.result(http::status::found);
    // Same host, port and a path that exists, so the scheme is what differs and what the client
    // has to refuse.
    res.set(http::field::location, "http://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/ok");
  } else if (path == "/loop") {
    res.result(http::status::found);
    res.set(http::field::location, "/loop");
  } else if (path == "/noloc") {
    // A 304 falls into the 3xx range, so the client looks for a Location and finds none.
    res.result(http::status::not_modified);
  } else if (path == "/big") {
    // One byte over the default limit, the smallest body that has to be refused.
    res.body() = std::string(kDefaultBodyLimit + 1, 'b');
  } else if (path == "/form") {
    // Echoes the form with a 400, so one path shows both that http_post_form ignores the status
    // and that http_post_empty reports it.
    res.result(http::status::bad_request);
    res.body() = req.body();
  } else {
    res.result(http::status::not_found);
  }
}

// Holds an account context, the server and the resolver override. The get and cached helpers run
// one call to its end and hand out its Result, so most test bodies read as plain sequential code.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers for the test host alone; another name gets nullopt, which means no override.
    set_resolver_override([](std::string_view h) -> std::optional<Result<std::vector<address>>> {
      if (h == kHost) return std::vector<address>{asio::ip::make_address("127.0.0.1")};
      return std::nullopt;
    });
  }
  void TearDown() override {
    // The override and the DNS memory cache are not members of the fixture, so they are reset here
    // to keep this host's address out of later tests.
    set_resolver_override(nullptr);
    clear_dns_memory_cache();
  }
  Result<BlobResponse> get(std::string url) {
    // The coroutine returns nothing, so it leaves its Result in this optional, which is filled
    // once run comes back.
    std::optional<Result<BlobResponse>> out;
    run([&]() -> awaitable<void> {
      auto op = fetch_url(*t, url);
      out = co_await std::move(op);
    });
    return std::move(*out);
  }
  Result<BlobResponse> cached(std::string url) {
    std::optional<Result<BlobResponse>> out;
    // A background refresh started by a stale hit has also run by the time this returns; the test
    // of stale entries counts requests right after it.
    run([&]() -> awaitable<void> {
      auto op = http_get_cached(*t, url);
      out = co_await std::move(op);
    });
    return std::move(*out);
  }
  struct CacheRow {
    int64_t expires, stale;
    std::string blobname, mimetype, encoding;
  };
  // Reads the row without the expiry condition of http_cache_lookup and without renewing it. A
  // missing media type or charset appears as the stored "".
  std::optional<CacheRow> row(const std::string& url) {
    auto r = t->sql.query_optional_row(
        "SELECT expires, stale, blobname, mimetype, encoding FROM http_cache WHERE url=?", {url},
        [](const Row& r) -> Result<CacheRow> {
          CacheRow c;
          AV_TRY(c.expires, r.get<int64_t>(0));
          AV_TRY(c.stale, r.get<int64_t>(1));
          AV_TRY(c.blobname, r.get<std::string>(2));
          AV_TRY(c.mimetype, r.get<std::string>(3));
          AV_TRY(c.encoding, r.get<std::string>(4));
          return c;
        });
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // A failed Result becomes text that starts with "error: ", so a comparison with an expected body
  // fails with the reason in its output.
  static std::string body(const Result<BlobResponse>& r) {
    return r ? std::string(r->blob.begin(), r->blob.end()) : "error: " + r.error().to_string();
  }
  testing::TestContext t;
  std::atomic<int> version{1};  // the body of /var and /app.xdc
  // Declared last and so destroyed first: the handler reads version, which has to exist for as
  // long as the server may still answer.
  testing::HttpsServer server{kHost, [this](const auto& req, auto& res) { answer(server, version, req, res); }};
};

TEST_F(Http, GetsBodiesWithTheirMediaTypeAndFollowsRedirects) {
  struct Case {
    const char* path;
    const char* body;
    std::optional<std::string> mimetype, encoding;
  } cases[] = {
      {"/ok", "hello", "text/html", "utf-8"},
      {"/png", "png", "image/png", std::nullopt},
      {"/none", "x", std::nullopt, std::nullopt},
      {"/rel", "hello", "text/html", "utf-8"},  // a relative Location resolves
      {"/abs", "png", "image/png", std::nullopt},
  };
  for (const auto& c : cases) {
    // "/rel" and "/abs" expect the body and media type of the page they lead to, not those of the
    // redirect.
    auto r = get(server.url(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error().to_string();
    EXPECT_EQ(std::string(r->blob.begin(), r->blob.end()), c.body) << c.path;
    EXPECT_EQ(r->mimetype, c.mimetype) << c.path;
    EXPECT_EQ(r->encoding, c.encoding) << c.path;
  }
  // The last request was the one for "/png" after "/abs". The port is part of the Host header
  // because the URL spells it out.
  EXPECT_EQ(std::string(server.last()[http::field::host]), std::string(kHost) + ":" + std::to_string(server.port()));
}

// Covers refusals at each stage: URL checks before connecting, redirect rules, the status and the
// body limit.
TEST_F(Http, RefusesWhatMustNotBeFetched) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server.url("/404"), "The server returned a non-successful response code: 404 Not Found"},
      {server.url("/noloc"), "Redirection doesn't have a target location"},
      {server.url("/loop"), "Followed 10 redirections"},
      {server.url("/down"), "Refused redirect from https to \"http://"},
      {server.url("/big"), "the response body is larger than"},
      {"https://user:pw@" + std::string(kHost) + "/ok", "URLs with user information are not fetched"},
      {"ftp://" + std::string(kHost) + "/x", "Unknown URL scheme"},
      {"/just/a/path", "URL has no scheme"},
  };
  for (const auto& c : cases) {
    int before = server.requests;
    auto r = get(c.url);
    ASSERT_FALSE(r) << c.url;
    // Compared by prefix, because some messages go on with a URL or a number of bytes.
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << c.url << ": " << r.error().to_string();
    if (c.url.ends_with("/loop")) {
      // The tenth answer is still a redirect, and the client gives up before it sends an eleventh
      // request.
      EXPECT_EQ(server.requests - before, 10);
    }
  }
}

TEST_F(Http, PostsFormsOnlyOverHttps) {
  run([&]() -> awaitable<void> {
    // The values hold a space, a separator and a letter beyond ASCII: they have to arrive as "+",
    // "%26" and the UTF-8 bytes "%C3%BC".
    std::vector<std::pair<std::string, std::string>> form{{"grant_type", "a b&c"}, {"x", "ü"}};
    auto op = http_post_form(*t, server.url("/form"), form);
    auto r = co_await std::move(op);
    EXPECT_TRUE(r) << r.error().to_string();
    if (r) {
      EXPECT_EQ(std::string(r->begin(), r->end()), "grant_type=a+b%26c&x=%C3%BC");
    }
    // Taken before the plain http attempt, so the check after it shows that no request reached the
    // server.
    int before = server.requests;
    auto op2 = http_post_empty(*t, "http://" + std::string(kHost) + "/form");
    auto plain = co_await std::move(op2);
    EXPECT_FALSE(plain);
    if (!plain) {
      EXPECT_EQ(plain.error().to_string(), "POST requests to non-HTTPS URLs are not allowed");
    }
    EXPECT_EQ(server.requests, before);
    auto op3 = http_post_empty(*t, server.url("/form"));
    auto empty = co_await std::move(op3);
    // The call itself succeeds although the server answers 400; just the flag is false.
    EXPECT_TRUE(empty && !empty->second);
  });
}

TEST(HttpCacheTimestamps, FollowTheFixedPolicy) {
  // Freezes the time, so the expected moments can be written as exact sums.
  test_clock::Scope clock(1'000'000);
  // The durations are spelled out as numbers, since the policy's constants are local to the
  // cache's source file. A change of policy has to be made here too.
  const int64_t now = 1'000'000, expires = now + 3024000;
  struct Case {
    std::string url;
    std::optional<std::string> mimetype;
    int64_t stale;
  } cases[] = {
      {"https://x.test/app.xdc", "image/png", expires},
      {std::string(kTilePrefixes[0]) + "app.xdc", std::nullopt, expires},  // .xdc comes first
      {"https://x.test/app.xdc?v=1", std::nullopt, now + 3600},
      {std::string(kTilePrefixes[0]) + "1/2/3.png", "image/png", now + 604800},
      {std::string(kTilePrefixes[1]) + "t.pbf", std::nullopt, now + 604800},
      {"https://x.test/a.png", "image/png", now + 86400},
      {"https://x.test/a.png", "Image/png", now + 3600},
      {"https://x.test/config.xml", "text/xml", now + 3600},
  };
  // Expires is the same in all cases; the URL and media type move just the stale moment.
  for (const auto& c : cases) {
    auto [e, s] = http_cache_timestamps(c.url, c.mimetype);
    EXPECT_EQ(e, expires) << c.url;
    EXPECT_EQ(s, c.stale) << c.url;
  }
}

TEST_F(Http, CacheStoresMissesAndServesHitsWithoutTheNetwork) {
  test_clock::Scope clock(2'000'000'000);
  struct Case {
    const char* path;
    std::optional<std::string> mimetype, encoding;
    int64_t stale_after;
  } cases[] = {
      {"/ok", "text/html", "utf-8", 3600},
      {"/png", "image/png", std::nullopt, 86400},
      {"/none", std::nullopt, std::nullopt, 3600},
      {"/rel", "text/html", "utf-8", 3600},  // stored under the URL asked for
  };
  for (const auto& c : cases) {
    // The loop body advances the clock by 100 seconds, so each case starts by setting it back.
    test_clock::set(2'000'000'000);
    auto first = cached(server.url(c.path));
    ASSERT_TRUE(first) << c.path << ": " << first.error().to_string();
    auto r = row(server.url(c.path));
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->expires, 2'000'000'000 + 3024000) << c.path;
    EXPECT_EQ(r->stale, 2'000'000'000 + c.stale_after) << c.path;
    EXPECT_EQ(r->mimetype, c.mimetype.value_or("")) << c.path;
    EXPECT_EQ(r->encoding, c.encoding.value_or("")) << c.path;
    int before = server.requests;
    test_clock::advance(std::chrono::seconds(100));
    // 100 seconds is less than the shortest policy of 3600, so this has to be a fresh hit in each
    // case.
    auto hit = cached(server.url(c.path));
    EXPECT_EQ(server.requests, before) << c.path;
    EXPECT_EQ(body(hit), body(first)) << c.path;
    EXPECT_EQ(hit->mimetype, c.mimetype) << c.path;
    EXPECT_EQ(hit->encoding, c.encoding) << c.path;
    EXPECT_EQ(row(server.url(c.path))->expires, 2'000'000'100 + 3024000) << c.path;  // renewed
    // A fresh hit moves expires by the 100 seconds that have passed but leaves stale where the
    // fetch put it.
    EXPECT_EQ(row(server.url(c.path))->stale, r->stale) << c.path;
  }
  // Another spelling of a URL is another entry.
  int before = server.requests;
  (void)cached(server.url("/ok?"));
  // The cache compares the URL as text, so "/ok?" misses although "/ok" is stored and has the same
  // content.
  EXPECT_EQ(server.requests, before + 1);
}

TEST_F(Http, CacheServesStaleEntriesAndRefreshesThemInTheBackground) {
  test_clock::Scope clock(2'000'000'000);
  const std::string url = server.url("/var");
  // Stored at 2'000'000'000 with the 1 hour policy, as an octet-stream is neither an image nor a
  // tile.
  ASSERT_EQ(body(cached(url)), "v1");
  version = 2;
  test_clock::set(2'000'000'000 + 3600);  // stale equal to now: still fresh
  EXPECT_EQ(body(cached(url)), "v1");
  // Still the one request of the first fetch, so the hit before it did not start a refresh.
  EXPECT_EQ(server.requests, 1);
  test_clock::set(2'000'000'000 + 3601);
  EXPECT_EQ(body(cached(url)), "v1");  // the old body at once; the refresh ran after it
  // The second request is the refresh. It stored "v2" with a stale moment of 3601 + 3600 = 7201
  // seconds after the start.
  EXPECT_EQ(server.requests, 2);
  EXPECT_EQ(body(cached(url)), "v2");
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "Fetching stale " + text::quoted(url) + " in background."));
  // A failing refresh keeps the stale copy and warns.
  version = 3;
  // 7202 seconds after the start, one second past the stale moment that the refresh wrote.
  test_clock::set(2'000'000'000 + 3601 + 3601);
  EXPECT_EQ(body(cached(url)), "v2");
  bool warned = false;
  // The events are searched for the "W: " prefix as well as the text, so an informational line
  // would not count.
  for (const auto& e : t.take_events())
    warned |= e.starts_with("W: ") && e.find("Failed to revalidate " + text::quoted(url) + ": ") != std::string::npos;
  EXPECT_TRUE(warned);
  // Expiry equal to now is a miss.
  auto r = row(url);
  ASSERT_TRUE(r);
  // The row is read again because the last hit renewed expires.
  test_clock::set(r->expires);
  int before = server.requests;
  // The server is still at version 3 and answers 503, so the miss ends in an error. The request
  // count below shows that a fetch was tried and the expired copy not served.
  EXPECT_FALSE(cached(url));
  EXPECT_EQ(server.requests, before + 1);
}

// The row is still fresh here and its file is deleted by hand, so the lookup has to fall back to a
// miss instead of returning an error.
TEST_F(Http, CacheFetchesAgainWhenTheBodyFileIsGone) {
  const std::string url = server.url("/app.xdc");
  ASSERT_EQ(body(cached(url)), "v1");
  auto r = row(url);
  ASSERT_TRUE(r);
  auto blob = BlobObject::from_name(*t, r->blobname);
  ASSERT_TRUE(blob);
  std::filesystem::remove(blob->to_abs_path());
  // With a new body on the server, "v2" can come just from a second download.
  version = 2;
  (void)t.take_events();
  EXPECT_EQ(body(cached(url)), "v2");
  bool warned = false;
  // The expected text runs into "Caused by:", so this also checks the two-level layout of the
  // warning.
  for (const auto& e : t.take_events())
    warned |= e.starts_with("W: ") && e.find("Failed to read blob for " + text::quoted(url) + " cache entry.\n\nCaused by:\n    ") != std::string::npos;
  EXPECT_TRUE(warned);
  EXPECT_EQ(server.requests, 2);
}

TEST_F(Http, CachedTextReplacesInvalidUtf8) {
  std::optional<Result<std::string>> out;
  run([&]() -> awaitable<void> {
    auto op = http_get_cached_text(*t, server.url("/latin1"));
    out = co_await std::move(op);
  });
  ASSERT_TRUE(*out) << out->error().to_string();
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8; the ASCII
  // letters stay.
  EXPECT_EQ(**out, "gr\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace avelin::net
