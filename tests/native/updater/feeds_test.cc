/*
 * Tests the updater's feed handling against a fake HTTP server: splitting and comparing version
 * text, the service addresses, the version check and the changelog fetch. FeedTest serves whatever
 * status, body and content type the last reply() call set, so each table case sets the answer and
 * then calls the code under test. The cases pin down how each odd body becomes a result of fixed
 * shape. They also check how an unreachable, silent, endless or stalled server ends, either in a
 * fallback value or in an error text.
 */
#include "updater/feeds.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor::updater {
namespace {

using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// The text is split at every dot and hyphen, and each piece gives its leading digits. A piece with
// none, such as "v1" or an empty piece, gives 0, and so does one past the 64-bit maximum. Trailing
// text is dropped, so "2.0rc1" gives {2, 0} and "3+build" gives 3.
TEST(VersionParts, SplitsAtDotsAndHyphensAndReadsLeadingDigits) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> parts;
  };
  std::vector<Case> cases = {
      {"0.7.41", {0, 7, 41}},
      {"v1.2", {0, 2}},
      {"1.2.3-beta.1", {1, 2, 3, 0, 1}},
      {"2.0rc1", {2, 0}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {"-1", {0, 1}},
      {"", {0}},
      {"18446744073709551615.1", {18446744073709551615ULL, 1}},
      {"18446744073709551616.1", {0, 1}},
      {"1234567890123456789012345.1", {0, 1}},
      {"1.2.3+build", {1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

// The comparison works on the split parts. "0.7.41-1" gives {0,7,41,1}, which is above {0,7,41}.
// "0.7.41-beta" gives {0,7,41,0} and "1.2" against "1.2.0" is not newer, so a zero tail does not
// count. "v1.0.0" reads as all zeros and is never newer.
TEST(VersionFeed, ComparisonAgainstTheRunningVersion) {
  struct Case {
    std::string latest, current;
    bool newer;
  };
  std::vector<Case> cases = {
      {"0.7.41", "0.7.41", false},
      {"0.7.42", "0.7.41", true},
      {"0.8", "0.7.41", true},
      {"1.0.0", "0.7.41", true},
      {"0.7.40", "0.7.41", false},
      {"0.6.99", "0.7.41", false},
      {"0.10.0", "0.9.9", true},
      {"1.2", "1.2.0", false},
      {"0.7.41-1", "0.7.41", true},
      {"0.7.41-beta", "0.7.41", false},
      {"v1.0.0", "0.7.41", false},
      {"1234567890123456789012345.0.0", "0.7.41", false},
      {"", "0.7.41", false},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_has_update(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(VersionFeed, AddressesAreOnTheServiceHost) {
  // The addresses are the compile-time service host with a fixed path appended. The running
  // version matches the current version the other tests pass in.
  std::string host = VELKOR_SERVICE_HOST;
  EXPECT_EQ(version_feed_url(), host + "/version.json");
  EXPECT_EQ(changelog_feed_url(), host + "/updates/CHANGELOG.json");
  EXPECT_EQ(default_version_url(), host + "/");
  EXPECT_EQ(running_version(), "0.7.41");
}

TEST(CollectStringList, KeepsStringsInOrder) {
  // Only string elements are kept, the empty string included. Nested arrays and objects are
  // skipped rather than flattened.
  EXPECT_EQ(collect_string_list(Json::parse(R"([1,"a",null,"",["x"],{"b":1},true,"c"])")),
            (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(collect_string_list(Json::array()).empty());
}

// A feed server that answers every request with the status and body the test sets.
class FeedTest : public ::testing::Test {
 protected:
  // Both proxy variables are cleared for the fixture's lifetime so the requests go straight to the
  // fake server. The guards are declared before server_, so they are in place before it starts.
  FeedTest()
      : proxy_guard_("http_proxy", std::nullopt),
        proxy_guard2_("HTTP_PROXY", std::nullopt),
        server_([this](const RecordedRequest&, FakeConnection& c) {
          // The same lock as reply() guards these fields, so the handler never sees a half-changed
          // answer between cases.
          std::lock_guard lock(mu_);
          c.respond(status_, body_, {{"Content-Type", content_type_}});
        }) {}

  void reply(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  Json check() { return check_update(server_.url("/version.json"), "0.7.41", "https://host.example/"); }

  // server_ is the last member, so it is destroyed first and its handler stops before mu_ and the
  // reply fields go away.
  EnvGuard proxy_guard_, proxy_guard2_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_, content_type_;
  FakeHttpServer server_;
};

// There are two fallbacks. The reduced three-key form is returned when the body does not parse as
// JSON. The five-key defaults are returned when it parses but is not an object. A non-string
// version gives an empty latest with no update. A non-string url falls back to the default, but an
// empty string url is kept as given.
TEST_F(FeedTest, CheckUpdateBodies) {
  const Json reduced = Json::parse(R"({"has_update":false,"latest":"","url":""})");
  const Json defaults =
      Json::parse(R"({"current":"0.7.41","has_update":false,"latest":"","notes":"","url":"https://host.example/"})");
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  std::vector<Case> cases = {
      {200, R"({"version":"0.7.42","url":"https://dl/x","notes":"修复"})",
       Json::parse(R"({"current":"0.7.41","has_update":true,"latest":"0.7.42","notes":"修复","url":"https://dl/x"})")},
      {200, R"({"version":" v1.0.0 ","other":1})",
       Json::parse(R"({"current":"0.7.41","has_update":false,"latest":" v1.0.0 ","notes":"","url":"https://host.example/"})")},
      {200, R"({"version":0.8,"url":"u","notes":"n"})",
       Json::parse(R"({"current":"0.7.41","has_update":false,"latest":"","notes":"n","url":"u"})")},
      {200, R"({"version":"0.8","url":""})",
       Json::parse(R"({"current":"0.7.41","has_update":true,"latest":"0.8","notes":"","url":""})")},
      {200, R"({"version":"0.8","url":5,"notes":[]})",
       Json::parse(R"({"current":"0.7.41","has_update":true,"latest":"0.8","notes":"","url":"https://host.example/"})")},
      {200, "null", defaults},
      {200, "[1,2]", defaults},
      {200, "", reduced},
      {200, "{not json", reduced},
      {404, "<html><body>404 Not Found</body></html>", reduced},
      {500, R"({"version":"9.0.0"})",  // the status is not looked at
       Json::parse(R"({"current":"0.7.41","has_update":true,"latest":"9.0.0","notes":"","url":"https://host.example/"})")},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    EXPECT_EQ(check(), c.expected) << c.body;
  }
  // Only the last request is checked: each check is a plain GET to the path of the given URL, with
  // no body.
  auto r = server_.requests().back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/version.json");
  EXPECT_TRUE(r.body.empty());
}

TEST(VersionFeedUnreachable, GivesTheReducedForm) {
  EnvGuard proxy("http_proxy", std::nullopt), proxy2("HTTP_PROXY", std::nullopt);
  // unused_port() gives a port that was bound and then released, so the connection is refused and
  // the check falls back to the reduced form.
  std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/version.json";
  EXPECT_EQ(check_update(url, "0.7.41", "https://host.example/"),
            Json::parse(R"({"has_update":false,"latest":"","url":""})"));
}

// Builds {"releases":[...]} with n entries whose versions run "1.0", "1.1" and so on, so the order
// of the result can be checked entry by entry.
std::string releases_feed(int n) {
  Json releases = Json::array();
  for (int i = 0; i < n; ++i)
    releases.push_back({{"version", "1." + std::to_string(i)}, {"date", "d"}, {"title", "t"},
                        {"fixes", {"f"}}, {"improves", Json::array()}});
  return Json{{"releases", releases}}.dump();
}

// With 45 releases only the first 30 come back, each keeping the feed's key order. With 3 releases
// all 3 come back, so the cap cuts only longer lists.
TEST_F(FeedTest, ChangelogTakesTheFirstThirtyReleasesInOrder) {
  reply(200, releases_feed(45));
  auto entries = fetch_changelog(server_.url("/updates/CHANGELOG.json"));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ((*entries)[i]["version"], "1." + std::to_string(i));
  EXPECT_EQ(dump((*entries)[0]), R"({"version":"1.0","date":"d","title":"t","fixes":["f"],"improves":[]})");
  EXPECT_EQ(server_.only_request().target, "/updates/CHANGELOG.json");

  reply(200, releases_feed(3));
  EXPECT_EQ(fetch_changelog(server_.url("/c"))->size(), 3u);
}

// Every entry is normalised to the same five keys. Non-string scalars become "" and non-array
// lists become []. Non-string list items are dropped, and a non-object entry becomes the empty
// entry. A missing or non-array releases member, an empty body and a non-JSON body all give an
// empty list. The 404 row shows the status is ignored here too.
TEST_F(FeedTest, ChangelogOddMembersAndBodies) {
  const std::string empty_entry = R"({"version":"","date":"","title":"","fixes":[],"improves":[]})";
  struct Case {
    int status;
    std::string body;
    std::string expected;  // the dumped result
  };
  std::vector<Case> cases = {
      {200, R"({"releases":["1.0"]})", "[" + empty_entry + "]"},
      {200, R"({"releases":[{"version":1,"date":null,"title":"t","fixes":[3,"a",null,"b"],"improves":"x"}]})",
       R"([{"version":"","date":"","title":"t","fixes":["a","b"],"improves":[]}])"},
      {200, R"({"releases":[null,{"version":"2"}]})",
       "[" + empty_entry + R"(,{"version":"2","date":"","title":"","fixes":[],"improves":[]}])"},
      {200, R"({"items":[]})", "[]"},
      {200, R"({"releases":{"a":1}})", "[]"},
      {200, "null", "[]"},
      {200, "", "[]"},
      {404, "<html>404 Not Found</html>", "[]"},
      {404, R"({"releases":[{"title":"still read"}]})", R"([{"version":"","date":"","title":"still read","fixes":[],"improves":[]}])"},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    auto entries = fetch_changelog(server_.url("/c"));
    ASSERT_TRUE(entries) << c.body << ": " << entries.error();
    EXPECT_EQ(dump(*entries), c.expected) << c.body;
  }
}

TEST(ChangelogFailures, UnreachableAndUnbuildable) {
  EnvGuard proxy("http_proxy", std::nullopt), proxy2("HTTP_PROXY", std::nullopt);
  std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/updates/CHANGELOG.json";
  auto r = fetch_changelog(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "拉取失败：error sending request for url (" + url + ")");

  auto b = fetch_changelog("not a url");
  ASSERT_FALSE(b);
  // rfind with position 0 only matches at the start, so this checks that the error text begins
  // with the given prefix.
  EXPECT_EQ(b.error().rfind("网络组件异常：builder error", 0), 0u) << b.error();
}

TEST(ChangelogFailures, HeadWithoutAnswerPastTheLimitFails) {
  // hold() keeps the connection open without ever sending a head. The 300 ms limit then gives the
  // same error text as an unreachable server.
  FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  auto r = fetch_changelog(silent.url("/c"), std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "拉取失败：error sending request for url (" + silent.url("/c") + ")");
}

// The version feed has the same limit as the changelog: a server that answers nothing does not
// hold the check for ever.
TEST(VersionFeedUnreachable, ASilentServerGivesTheReducedFormWithinTheLimit) {
  EnvGuard proxy("http_proxy", std::nullopt), proxy2("HTTP_PROXY", std::nullopt);
  FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  EXPECT_EQ(check_update(silent.url("/version.json"), "0.7.41", "https://host.example/", std::chrono::milliseconds(300)),
            Json::parse(R"({"has_update":false,"latest":"","url":""})"));
  // The body of spaces never ends. The version check still returns the reduced form, and the
  // changelog fails with the too-large text even under a 60 s limit, so a size cap stops the read
  // before any time limit does.
  FakeHttpServer endless([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    c.write_endless(std::string(65536, ' '));
  });
  EXPECT_EQ(check_update(endless.url("/version.json"), "0.7.41", "https://host.example/"),
            Json::parse(R"({"has_update":false,"latest":"","url":""})"));
  auto r = fetch_changelog(endless.url("/c"), std::chrono::seconds(60));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kFeedTooLargeText);
}

TEST(ChangelogFailures, StallAfterTheHeadGivesAnEmptyList) {
  // The head promises 100 bytes but only part of a body is sent. Once the limit passes, the fetch
  // succeeds with an empty list, as for a body that does not parse.
  FakeHttpServer stalling([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "100"}});
    c.write(R"({"releases":[{"version":"1")");
    c.hold();
  });
  auto r = fetch_changelog(stalling.url("/c"), std::chrono::milliseconds(300));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump(*r), "[]");
}

}  // namespace
}  // namespace velkor::updater
