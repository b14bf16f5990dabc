/*
 * Tests scheduler::feishu_webhook_post against a loopback FakeHttpServer behind a TlsFront. The
 * tests check the request it sends, the order of its input checks, how it cuts long texts, and the
 * exact error text for each failure. A Webhook bundles three things: a NoProxy guard, the server
 * whose handler writes the reply, and the TLS front whose CA file goes into the call's options so
 * the handshake verifies. The connection-failure test calls the function without that CA file to
 * make verification fail. Errors are compared whole against fixed strings and are also checked to
 * contain neither the path token nor the loopback host.
 */
#include "scheduler/webhook.h"

#include <gtest/gtest.h>

#include "records/records_support.h"
#include "support/tls_front.h"
#include "support/fake_http_server.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::TlsFront;

// These are the exact texts the function returns for its fixed failures; tests compare whole
// strings, so any change to the function's wording must be made here too.
constexpr const char* kNoAddress = "还没有配置飞书推送地址：到设置里把飞书群机器人的 Webhook 地址粘进去";
constexpr const char* kBadAddress = "飞书推送地址格式不对（应以 https:// 开头、不含空格），请到设置里重新粘贴";
constexpr const char* kEmptyText = "推送内容是空的，没有发送";
constexpr const char* kTimeout = "推送飞书超时（15 秒）：请检查网络后重试";
constexpr const char* kNoConnection = "推送飞书连不上网络：请检查本机网络或代理设置后重试";
constexpr const char* kNotSent = "推送飞书失败：请求没有发出去，请检查网络后重试";

// No proxy from the machine's environment reaches the loopback fakes.
class NoProxy {
 public:
  // Both spellings of each variable are covered because HTTP clients may read either case; each
  // name gets an EnvGuard given nullopt, held in guards_ for the NoProxy's lifetime.
  NoProxy() {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      guards_.push_back(std::make_unique<EnvGuard>(n, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<EnvGuard>> guards_;
};

// A webhook behind TLS on loopback, answering with the handler's reply.
struct Webhook {
  // Members are built in declaration order: no_proxy first, then server, and front last because
  // its initializer reads server.port(); putting front above server would read the port of an
  // unbuilt server.
  NoProxy no_proxy;
  FakeHttpServer server;
  TlsFront front{server.port()};
  explicit Webhook(FakeHttpServer::Handler handler) : server(std::move(handler)) {}
  // The default path ends in "secret-token", which RepliesAndFailuresNeverShowTheAddress searches
  // every error text for.
  std::string url(std::string_view path = "/open-apis/bot/v2/hook/secret-token") const { return front.url(path); }
  // The 15 s default is the limit the real caller uses; the CA file lets the front's certificate
  // verify, and without it the handshake fails as in the certificate case below.
  Result<std::string> post(std::string_view url, std::string_view text, std::chrono::milliseconds timeout = 15s) const {
    return scheduler::feishu_webhook_post(url, text, {.timeout = timeout, .ca_file = front.ca_file()});
  }
};

// Code 0 is the reply the function counts as success, returning this body verbatim as its value.
void ok_reply(const RecordedRequest&, FakeConnection& c) { c.respond(200, R"({"code":0,"msg":"success"})"); }

// Used to reach an exact byte length of an address and an exact character count of a text.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(FeishuWebhook, PostsTheTextAsAJsonMessage) {
  Webhook hook(ok_reply);
  // Whitespace around the address is trimmed, but the text is sent with its own leading spaces and
  // trailing newline, as the expected body shows.
  auto r = hook.post(" \n" + hook.url() + "\t\n", "  今晚复盘：成交 12 单  \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"code":0,"msg":"success"})");
  auto req = hook.server.only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/open-apis/bot/v2/hook/secret-token");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"content":{"text":"  今晚复盘：成交 12 单  \n"},"msg_type":"text"})");
}

TEST(FeishuWebhook, AddressRules) {
  Webhook hook(ok_reply);
  const std::string base = hook.url("/");
  struct Case {
    std::string url;
    const char* error;  // nullptr: accepted and sent
  } cases[] = {
      {"", kNoAddress},
      {" \n\t\u3000", kNoAddress},
      {"HTTPS://127.0.0.1/hook", kBadAddress},
      {"http://127.0.0.1/hook", kBadAddress},
      {"https:/", kBadAddress},
      {base + "a b", kBadAddress},
      {base + "a\u3000b", kBadAddress},
      {base + "a\u00A0b", kBadAddress},
      {base + repeat("x", 501 - base.size()), kBadAddress},
      {base + repeat("x", 500 - base.size()), nullptr},
      {"\u3000" + base + "ok\r\n", nullptr},
  };
  // Counts accepted cases; comparing it with the server's request count after each case proves a
  // refused address sent nothing.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto r = hook.post(c.url, "hello");
    if (c.error) {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    } else {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      ++sent;
    }
    EXPECT_EQ(hook.server.request_count(), sent) << c.url;
  }
  // The first request recorded is the 500-byte case, whose target is "/" plus 500 - base.size()
  // x's; a 24-byte base, for example, gives 1 + 476 = 477.
  EXPECT_EQ(hook.server.requests()[0].target.size(), 500 - base.size() + 1);
}

// The address is checked before the text: a blank address with an empty text reports kNoAddress. A
// text of spaces, tabs, U+3000 and CRLF counts as empty.
TEST(FeishuWebhook, EmptyTextIsNotSentAndTheAddressIsCheckedFirst) {
  Webhook hook(ok_reply);
  auto blank = hook.post(hook.url(), " \n\t\u3000\r\n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kEmptyText);
  auto both = hook.post("  ", "");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), kNoAddress);
  EXPECT_EQ(hook.server.request_count(), 0u);
}

// The limit counts characters, not bytes. 60000 three-byte characters pass whole. 59999 + "a" +
// one more loses only the last character and gains the newline and note. 60001 "a"s keep 60000 and
// gain the same note.
TEST(FeishuWebhook, LongTextsAreCutAtSixtyThousandCharacters) {
  Webhook hook(ok_reply);
  struct Case {
    std::string text;
    std::string sent;
  } cases[] = {
      {repeat("字", 60000), repeat("字", 60000)},
      {repeat("字", 59999) + "a" + "尾", repeat("字", 59999) + "a" + "\n…（内容过长，已截断）"},
      {repeat("a", 60001), repeat("a", 60000) + "\n…（内容过长，已截断）"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(hook.post(hook.url(), cases[i].text));
    // Parsing the recorded body compares the decoded text, so the escaping the function picks does
    // not matter here.
    auto body = Json::parse(hook.server.requests()[i].body);
    EXPECT_EQ(body["content"]["text"], cases[i].sent) << i;
  }
}

// The redirect handler answers any non-POST with success, so a client that followed the 302 as a
// GET would come out as success and fail the case. A Content-Length of 40 with 10 bytes then close
// must not count as delivered. A code of 2^64-1 must still be quoted with all its digits. For 599
// the phrase "Odd" is ignored in favour of "<unknown status code>".
TEST(FeishuWebhook, RepliesAndFailuresNeverShowTheAddress) {
  struct Case {
    const char* what;
    FakeHttpServer::Handler handler;
    Result<std::string> expected;
  } cases[] = {
      {"200 with the webhook's own error code", [](const RecordedRequest&, FakeConnection& c) { c.respond(200, R"({"code":19001,"msg":"param invalid"})"); },
       fail("推送飞书失败（飞书返回 code 19001）：param invalid")},
      {"200 with an error code and no message", [](const RecordedRequest&, FakeConnection& c) { c.respond(200, R"({"code":9499})"); },
       fail("推送飞书失败（飞书返回 code 9499）：飞书没有说明原因")},
      {"200 with code 0", [](const RecordedRequest&, FakeConnection& c) { c.respond(200, R"({"StatusCode":0,"code":0,"msg":"success"})"); },
       R"({"StatusCode":0,"code":0,"msg":"success"})"},
      {"a redirect is not followed", [](const RecordedRequest& r, FakeConnection& c) {
         if (r.method != "POST") return c.respond(200, R"({"code":0,"msg":"success"})");
         c.respond(302, "", {{"Location", "/elsewhere"}});
       },
       fail("推送飞书失败（HTTP 302 Found）：请检查飞书机器人是否还在群里、Webhook 是否有效")},
      {"an endless answer", [](const RecordedRequest&, FakeConnection& c) {
         c.write_head(200);
         c.write_endless(std::string(16 * 1024, ' '));
       },
       fail("推送飞书失败：飞书的回复超过 64 KiB，已停止读取")},
      {"200 whose body is cut short", [](const RecordedRequest&, FakeConnection& c) {
         c.write_head(200, {{"Content-Length", "40"}});
         c.write(R"({"code":0,)");
         c.close();
       },
       fail("推送飞书失败：飞书的回复没能读完，不确定是否送达，请检查网络后重试")},
      {"200 whose body does not come within the limit", [](const RecordedRequest&, FakeConnection& c) {
         c.write_head(200, {{"Content-Length", "40"}});
         c.write(R"({"code":0,)");
         c.hold();
       },
       fail(kTimeout)},
      {"a code past the signed range", [](const RecordedRequest&, FakeConnection& c) {
         c.respond(200, R"({"code":18446744073709551615,"msg":"odd"})");
       },
       fail("推送飞书失败（飞书返回 code 18446744073709551615）：odd")},
      {"204 without a body", [](const RecordedRequest&, FakeConnection& c) { c.respond(204); }, ""},
      {"404", [](const RecordedRequest&, FakeConnection& c) { c.respond(404, "no such hook"); },
       fail("推送飞书失败（HTTP 404 Not Found）：请检查飞书机器人是否还在群里、Webhook 是否有效")},
      {"599 without a reason phrase", [](const RecordedRequest&, FakeConnection& c) { c.respond(599, "", {}, "Odd"); },
       fail("推送飞书失败（HTTP 599 <unknown status code>）：请检查飞书机器人是否还在群里、Webhook 是否有效")},
      {"no answer within the limit", [](const RecordedRequest&, FakeConnection& c) { c.hold(); }, fail(kTimeout)},
      {"closed without a reply", [](const RecordedRequest&, FakeConnection& c) { c.close(); }, fail(kNotSent)},
  };
  for (const auto& c : cases) {
    Webhook hook(c.handler);
    // a short limit only where it is meant to run out: a busy machine may take long to answer
    const bool held = !c.expected && c.expected.error() == kTimeout;
    auto r = hook.post(hook.url(), "text", held ? 500ms : 60s);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.what << ": " << (r ? *r : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.what;
    } else {
      EXPECT_EQ(r.error(), c.expected.error()) << c.what;
      // Whatever the failure, the text must not echo the address's token or host.
      EXPECT_EQ(r.error().find("secret-token"), std::string::npos);
      EXPECT_EQ(r.error().find("127.0.0.1"), std::string::npos);
    }
  }
}

TEST(FeishuWebhook, ConnectionFailuresAndUnparsableAddresses) {
  NoProxy no_proxy;
  Webhook untrusted(ok_reply);
  struct Case {
    const char* what;
    std::string url;
    const char* error;
  } cases[] = {
      {"refused connection", "https://127.0.0.1:1/open-apis/bot/v2/hook/secret-token", kNoConnection},
      {"certificate not trusted", untrusted.url(), kNoConnection},
      {"scheme alone", "https://", kNotSent},
  };
  for (const auto& c : cases) {
    auto r = scheduler::feishu_webhook_post(c.url, "text", {.timeout = 5s});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // The handshake fails before any HTTP exchange, so the fake server records no request.
  EXPECT_EQ(untrusted.server.request_count(), 0u);
}

TEST(FeishuWebhook, CommandRefusesBeforeSending) {
  auto r = call("feishu_webhook_post", Json{{"url", "http://127.0.0.1:1/x"}, {"text", "t"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kBadAddress);
}

}  // namespace
}  // namespace velkor
