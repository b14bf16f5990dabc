/*
 * Tests the assistant client's preflight and fetch_backend_data calls against local fake HTTP
 * servers. It checks the request targets and headers, how each kind of failure becomes a message,
 * the caps on body size, the time limits counted in the endpoint's second, and debug_quoted
 * escaping. AssistantTest holds a CannedReplyServer whose next answer reply sets, and endpoint
 * points at that server with a second of 1000 ms.
 */
#include "capture/assistant_client.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor::assistant {
namespace {

using namespace std::chrono_literals;
using velkor::testing::CannedReplyServer;
using velkor::testing::FakeConnection;
using velkor::testing::FakeHttpServer;
using velkor::testing::RecordedRequest;

// The message fetch gives when the answer is not a usable reply object: the code fetch_failed with
// its default text.
const std::string kDefaults = "本机助手：fetch_failed: 取数没成功";

class AssistantTest : public ::testing::Test {
 protected:
  void reply(int status, std::string body) { server_.reply(status, std::move(body)); }
  // The second member sets how long one second of the client's limits lasts, so here the limits
  // run at real length.
  AssistantEndpoint endpoint() const { return {server_.base(), 1000ms}; }

  CannedReplyServer server_;
};

TEST(AssistantClient, TheServiceAddressIsFixed) {
  EXPECT_EQ(AssistantEndpoint{}.base, "http://127.0.0.1:9131");
  EXPECT_EQ(AssistantEndpoint{}.second, 1000ms);
}

TEST_F(AssistantTest, PreflightHandsTheAnswerOn) {
  reply(200, R"({"ok":false,"checks":[{"ok":false,"error":"未登录"}]})");
  EXPECT_EQ(preflight("店 A", endpoint()), *parse_json(R"({"ok":false,"checks":[{"ok":false,"error":"未登录"}]})"));
  auto r = server_.only_request();
  EXPECT_EQ(r.method, "GET");
  // The shop is percent-encoded byte by byte from its UTF-8 form, and a space becomes %20.
  EXPECT_EQ(r.target, "/preflight?shop=%E5%BA%97%20A");
  // The request carries only these two headers, in this order.
  EXPECT_EQ(r.header_names(), (std::vector<std::string>{"host", "accept"}));

  // Any JSON is handed back as it is, even an array, and an empty shop still sends "shop=".
  reply(200, "[1]");
  EXPECT_EQ(preflight("", endpoint()), Json::array({1}));
  EXPECT_EQ(server_.requests().back().target, "/preflight?shop=");
}

TEST_F(AssistantTest, PreflightFailures) {
  reply(500, "boom");
  // The status with its reason phrase and the raw body go into the message.
  EXPECT_EQ(preflight("s", endpoint()).error(), "体检失败 (HTTP 500 Internal Server Error): boom");
  reply(200, "");
  // A body that is not JSON gives the parse error and then the raw text after the separator, which
  // is empty here.
  auto empty = preflight("s", endpoint());
  EXPECT_TRUE(empty.error().starts_with("体检响应解析失败: ")) << empty.error();
  EXPECT_TRUE(empty.error().ends_with(" · 原文: ")) << empty.error();
  reply(200, "<html>");
  EXPECT_TRUE(preflight("s", endpoint()).error().ends_with(" · 原文: <html>"));
}

TEST_F(AssistantTest, LongBodiesAreQuotedByTheirHeadAndEndlessOnesEnd) {
  reply(500, std::string(5000, 'b'));
  // A long body is quoted by its first 300 characters plus an ellipsis.
  EXPECT_EQ(preflight("s", endpoint()).error(), "体检失败 (HTTP 500 Internal Server Error): " + std::string(300, 'b') + "…");
  FakeHttpServer endless([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    c.write_endless(std::string(65536, 'z'));
  });
  // A body that never ends is cut off at 16 MiB with its own message, by both calls.
  EXPECT_EQ(preflight("s", {endless.base(), 1000ms}).error(), "本机助手的回复超过 16 MiB，已停止读取");
  ::testing::internal::CaptureStderr();
  auto f = fetch_backend_data("s", "d", {endless.base(), 1000ms});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.error(), "本机助手的回复超过 16 MiB，已停止读取");
}

TEST_F(AssistantTest, FetchJudgesStatusAndOkTogether) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> failure;  // nullopt: success with the whole object
  };
  // Only status 200 with "ok" exactly true passes the whole object on. A non-200 answer still
  // reports the error_code and error of an ok:false object (the 503 case). A non-string error_code
  // falls back to fetch_failed, and empty strings are kept as they are.
  std::vector<Case> cases = {
      {200, R"({"ok":true,"text":"成交 1 万","extra":[1]})", std::nullopt},
      {200, R"({"ok":"true"})", kDefaults},
      {200, R"({"ok":1})", kDefaults},
      {200, R"({"text":"x"})", kDefaults},
      {503, R"({"ok":false,"error_code":"no_login","error":"罗盘未登录"})", "本机助手：no_login: 罗盘未登录"},
      {500, R"({"ok":true})", kDefaults},
      {200, R"({"ok":false,"error_code":7,"error":"m"})", "本机助手：fetch_failed: m"},
      {200, R"({"ok":false,"error_code":"","error":""})", "本机助手：: "},
      {200, R"({"ok":false,"error":""})", "本机助手：fetch_failed: "},
      {404, "<html><body>Not Found</body></html>", kDefaults},
      {200, R"(["ok",true])", kDefaults},
      {200, "", kDefaults},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    auto r = fetch_backend_data("s", "2024-05-01", endpoint());
    if (c.failure) {
      EXPECT_EQ(r.error(), *c.failure) << c.body;
    } else {
      EXPECT_EQ(r, *parse_json(c.body));
    }
  }
}

TEST_F(AssistantTest, FetchAddressAndItsLine) {
  reply(200, R"({"ok":true})");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(fetch_backend_data("a b&c=d#e", "", endpoint()));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The section is fixed as live_review, and &, = and # in the shop are escaped so they cannot
  // split the query.
  EXPECT_EQ(server_.only_request().target, "/fetch?section=live_review&day=&shop=a%20b%26c%3Dd%23e");
  EXPECT_EQ(err, "[velkor] fetch_backend_data: 请求本机助手 shop=\"a b&c=d#e\" day=\"\"\n");
}

TEST(AssistantClient, DebugQuotedForm) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"", R"("")"},
                                         {"店铺 A", R"("店铺 A")"},
                                         {"a\"b\\c", R"("a\"b\\c")"},
                                         {"\t\r\n", R"("\t\r\n")"},
                                         {std::string("\0\x1b\x7f", 3), R"("\u{0}\u{1b}\u{7f}")"},
                                         {"\xC2\x85", R"("\u{85}")"},
                                         {"'", R"("'")"}})
    EXPECT_EQ(debug_quoted(c.in), c.out);
}

TEST(AssistantClient, TransportFailures) {
  // Unsets http_proxy for this test so the request goes straight to the dead port.
  EnvGuard g("http_proxy", std::nullopt);
  std::string dead = "http://127.0.0.1:" + std::to_string(velkor::testing::unused_port());
  EXPECT_EQ(preflight("s", {dead, 1000ms}).error(),
            "本机助手未启动或不可达: error sending request for url (" + dead + "/preflight?shop=s)");
  ::testing::internal::CaptureStderr();
  auto f = fetch_backend_data("s", "d", {dead, 1000ms});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.error(),
            "本机助手未启动或不可达: error sending request for url (" + dead + "/fetch?section=live_review&day=d&shop=s)");

  // accepts the connection, never answers: each names its own limit (one second lasts 5 ms here)
  FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  // Each call reports its own limit in seconds: 8 for preflight and 120 for fetch, which is 40 ms
  // and 600 ms at 5 ms per second.
  EXPECT_EQ(preflight("s", {silent.base(), 5ms}).error(), "本机助手 8 秒没回话，多半卡住了——重启本机助手后重试");
  ::testing::internal::CaptureStderr();
  f = fetch_backend_data("s", "d", {silent.base(), 5ms});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.error(), "本机助手 120 秒没回话，多半卡住了——重启本机助手后重试");

  // the limit running out after the head: the body counts as empty, not as a time-out
  FakeHttpServer stall([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "100"}});
    c.write(R"({"ok":true)");
    c.hold();
  });
  // (limits long enough for the head to arrive on a busy machine: 8 × 250 ms and 120 × 25 ms)
  EXPECT_TRUE(preflight("s", {stall.base(), 250ms}).error().starts_with("体检响应解析失败: "));
  ::testing::internal::CaptureStderr();
  f = fetch_backend_data("s", "d", {stall.base(), 25ms});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.error(), kDefaults);
}

}  // namespace
}  // namespace velkor::assistant
