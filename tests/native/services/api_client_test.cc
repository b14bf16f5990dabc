/*
 * Tests the service API client against loopback fakes, mostly a CannedReplyServer that records
 * each request and answers with the reply set last. Checked: the request's method, path under the
 * base, body and its key order, and Authorization header; the rules for finding the token; how
 * failures quote a shortened body; and refusals before sending, which leave the request count at
 * zero. The limits are checked too: stalled replies end in the network failure, bodies stop at 16
 * MiB, redirects are not followed, and conflicting Content-Length headers are refused. reply()
 * must be set before the call it answers, and last() reads the newest recorded request.
 */
#include "services/api_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/text.h"
#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor::services {
namespace {

using testing::CannedReplyServer;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// A service that answers every request with the reply the test sets.
class ApiTest : public ::testing::Test {
 protected:
  // The canned reply stays until replaced, so one reply() answers every later call, as the loops
  // over several calls rely on.
  void reply(int status, std::string body) { server_.reply(status, std::move(body)); }
  std::string base() const { return server_.url("/api"); }
  // Calls back(), so it may only be used after at least one request has been recorded.
  RecordedRequest last() const { return server_.requests().back(); }

  CannedReplyServer server_;
};

// VELKOR_SERVICE_HOST is a build-time macro; the base is that host with "/api" appended and
// nothing else.
TEST(ApiBase, IsTheServiceHostWithApi) { EXPECT_EQ(api_base(), std::string(VELKOR_SERVICE_HOST) + "/api"); }

// Login and register return only the token, and send no Authorization header. Register passes
// blank fields through unchecked: an empty account and a " " password are sent as given. Their
// body keys keep the order account, password, code rather than being sorted.
TEST_F(ApiTest, AccountCallsSendTheirRecordsInOrderWithoutToken) {
  reply(200, R"({"token":"t1"})");
  EXPECT_EQ(api_login(base(), "a@b", "p w"), Json("t1"));
  auto r = last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/login");
  EXPECT_EQ(r.body, R"({"account":"a@b","password":"p w"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_FALSE(r.header("authorization"));

  EXPECT_EQ(api_register(base(), "", " ", "9"), Json("t1"));
  EXPECT_EQ(last().target, "/api/auth/register");
  EXPECT_EQ(last().body, R"({"account":"","password":" ","code":"9"})");

  reply(200, R"({"cooldown_sec":60})");
  EXPECT_EQ(api_send_code(base(), "x@y"), Json(R"({"cooldown_sec":60})"));  // the text, not parsed
  EXPECT_EQ(last().target, "/api/auth/send-code");
  EXPECT_EQ(last().body, R"({"account":"x@y"})");
}

// A non-empty string "token" wins even when access_token is present. An empty string fails rather
// than falling back. A non-string token falls back to access_token, which must itself be a string.
// Bodies that are not objects fail, and the token is returned untrimmed.
TEST_F(ApiTest, TokenRule) {
  struct Case {
    std::string body;
    std::optional<std::string> token;  // nullopt: the no-token failure
  };
  std::vector<Case> cases = {
      {R"({"token":"abc","access_token":"zzz"})", "abc"},
      {R"({"token":"","access_token":"zzz"})", std::nullopt},
      {R"({"token":5,"access_token":"zzz"})", "zzz"},
      {R"({"token":null,"access_token":5})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"(["abc"])", std::nullopt},
      {R"({"token":" t "})", " t "},
  };
  for (const auto& c : cases) {
    reply(200, c.body);
    auto login = api_login(base(), "a", "p");
    auto reg = api_register(base(), "a", "p", "c");
    if (c.token) {
      EXPECT_EQ(login, Json(*c.token)) << c.body;
      EXPECT_EQ(reg, Json(*c.token)) << c.body;
    } else {
      // The no-token failure quotes the body after its marker; short bodies like these appear
      // whole.
      EXPECT_EQ(login.error(), "登录响应里没有 token 字段 · 原文: " + c.body);
      EXPECT_EQ(reg.error(), "注册响应里没有 token 字段 · 原文: " + c.body);
    }
  }
}

// An empty body, non-JSON, a UTF-8 byte order mark before valid JSON, and two JSON values in a row
// all fail to parse. Each JSON-reading call puts its own prefix on the failure and ends it with
// the quoted body.
TEST_F(ApiTest, UnparsableSuccessBodiesQuoteTheBody) {
  const std::string bom = "\xEF\xBB\xBF";
  for (std::string body : {std::string(""), std::string("not json"), bom + R"({"token":"t"})", std::string("{} {}")}) {
    reply(200, body);
    auto login = api_login(base(), "a", "p");
    ASSERT_FALSE(login) << body;
    EXPECT_TRUE(login.error().starts_with("登录响应解析失败: ")) << login.error();
    EXPECT_TRUE(login.error().ends_with(" · 原文: " + body)) << login.error();
    EXPECT_TRUE(api_register(base(), "a", "p", "c").error().starts_with("注册响应解析失败: "));
    EXPECT_TRUE(api_get_sync(base(), "t").error().starts_with("同步响应解析失败: "));
    EXPECT_TRUE(api_put_sync(base(), "t", std::nullopt).error().starts_with("同步写入响应解析失败: "));
    EXPECT_TRUE(api_quota(base(), "t").error().ends_with(" · 原文: " + body));
  }
  // the text commands hand the mark on
  reply(200, bom + "ok");
  // send_code and post_transcript return the raw text, BOM bytes included, since they never parse
  // it.
  EXPECT_EQ(api_send_code(base(), "a"), Json(bom + "ok"));
  EXPECT_EQ(api_post_transcript(base(), "t", {"words"}), Json(bom + "ok"));
}

// A "detail" string replaces the whole failure only for register and send_code, and only when it
// is a non-empty string; otherwise, and always for login, the failure names the status and quotes
// the body.
TEST_F(ApiTest, DetailRuleForRegistrationAndCodeOnly) {
  struct Case {
    int status;
    std::string body;
    std::string login, reg, code;
  };
  std::vector<Case> cases = {
      {400, R"({"detail":"账号已存在"})", "登录失败 (HTTP 400 Bad Request): {\"detail\":\"账号已存在\"}", "账号已存在",
       "账号已存在"},
      {400, R"({"detail":""})", "登录失败 (HTTP 400 Bad Request): {\"detail\":\"\"}",
       "注册失败 (HTTP 400 Bad Request): {\"detail\":\"\"}", "验证码没发出去 (HTTP 400 Bad Request): {\"detail\":\"\"}"},
      {401, R"({"detail":"密码错误"})", "登录失败 (HTTP 401 Unauthorized): {\"detail\":\"密码错误\"}", "密码错误", "密码错误"},
      {500, R"({"detail":5})", "登录失败 (HTTP 500 Internal Server Error): {\"detail\":5}",
       "注册失败 (HTTP 500 Internal Server Error): {\"detail\":5}",
       "验证码没发出去 (HTTP 500 Internal Server Error): {\"detail\":5}"},
      {599, "x", "登录失败 (HTTP 599 <unknown status code>): x", "注册失败 (HTTP 599 <unknown status code>): x",
       "验证码没发出去 (HTTP 599 <unknown status code>): x"},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    EXPECT_EQ(api_login(base(), "a", "p").error(), c.login);
    EXPECT_EQ(api_register(base(), "a", "p", "c").error(), c.reg);
    EXPECT_EQ(api_send_code(base(), "a").error(), c.code);
  }
}

TEST_F(ApiTest, BlankTokensSendNothing) {
  // The last three tokens are ASCII and Unicode whitespace, given as UTF-8 bytes; each counts as
  // blank and is refused before any request.
  for (std::string token : {"", "   ", "\xE3\x80\x80", "\t\r\n", "\xC2\xA0\xE2\x80\xA8"}) {
    EXPECT_EQ(api_get_sync(base(), token).error(), "未登录，无法同步历史");
    EXPECT_EQ(api_put_sync(base(), token, Json{{"hist", 1}}).error(), "未登录，无法同步历史");
    EXPECT_EQ(api_quota(base(), token).error(), "未登录，无法查询额度");
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // the transcript upload does not test its token: a blank one is sent as it is
  reply(200, "done");
  // post_transcript sends its token verbatim, so a Unicode space goes out as the Bearer value.
  EXPECT_EQ(api_post_transcript(base(), "\xE3\x80\x80", {"words"}), Json("done"));
  EXPECT_EQ(last().header("authorization"), "Bearer \xE3\x80\x80");
}

// quota is a GET with no body and therefore no content-type; the token goes out with its spaces.
// Non-object JSON such as null or 42 is returned as parsed.
TEST_F(ApiTest, BearerCallsSendTheTokenUntrimmed) {
  reply(200, R"({"quota_fen":12})");
  EXPECT_EQ(api_quota(base(), " tok "), (Json{{"quota_fen", 12}}));
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().target, "/api/quota");
  EXPECT_EQ(last().header("authorization"), "Bearer  tok ");
  EXPECT_FALSE(last().header("content-type"));

  reply(200, "null");
  EXPECT_EQ(api_get_sync(base(), "t"), Json(nullptr));
  EXPECT_EQ(last().target, "/api/sync");
  reply(200, "42");
  EXPECT_EQ(api_quota(base(), "t"), Json(42));
}

// nullopt sends empty hist and memory arrays. A given document is re-serialized with keys sorted
// at every level, so "a" precedes "z" and "hist" precedes "memory".
TEST_F(ApiTest, PutSyncBodies) {
  reply(200, R"({"ok":true})");
  EXPECT_EQ(api_put_sync(base(), "t", std::nullopt), (Json{{"ok", true}}));
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(last().target, "/api/sync");
  EXPECT_EQ(last().body, R"({"hist":[],"memory":[]})");
  EXPECT_EQ(last().header("content-type"), "application/json");
  auto doc = parse_json(R"({"memory":[{"z":1,"a":2.5}],"hist":[]})");
  api_put_sync(base(), "t", *doc);
  EXPECT_EQ(last().body, R"({"hist":[],"memory":[{"a":2.5,"z":1}]})");
}

// Only empty fields are dropped: a " " date is kept. The order transcript, date, store, anchor,
// source is fixed. Status 201 counts as success and returns the text.
TEST_F(ApiTest, TranscriptRecordKeepsOnlyGivenMembersInOrder) {
  reply(201, "stored");
  struct Case {
    TranscriptRecord record;
    std::string body;
  };
  std::vector<Case> cases = {
      {{"words", "", "", "", ""}, R"({"transcript":"words"})"},
      {{"words", " ", "", "", ""}, R"({"transcript":"words","date":" "})"},
      {{" w ", "2024-05-01", "店", "主播", "douyin"},
       R"({"transcript":" w ","date":"2024-05-01","store":"店","anchor":"主播","source":"douyin"})"},
      {{"w", "", "s", "", "src"}, R"({"transcript":"w","store":"s","source":"src"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_post_transcript(base(), "tok", c.record), Json("stored"));
    EXPECT_EQ(last().body, c.body);
    EXPECT_EQ(last().target, "/api/transcript");
    EXPECT_EQ(last().header("authorization"), "Bearer tok");
  }
  std::size_t sent = server_.request_count();
  // A transcript of newlines and a Unicode space counts as empty and is refused with no request
  // sent.
  EXPECT_EQ(api_post_transcript(base(), "tok", {"\n\n\xE3\x80\x80"}).error(), "逐字稿为空，未上报");
  EXPECT_EQ(server_.request_count(), sent);
  reply(500, "boom");
  EXPECT_EQ(api_post_transcript(base(), "tok", {"w"}).error(), "上报失败 (HTTP 500 Internal Server Error): boom");
}

// A quoted body keeps at most 300 characters plus "…", counted from the start of the body. "<" +
// 299 x's is 300, and the 10 characters of {"other":" plus 290 x's is 300. An empty body leaves
// nothing after ": ".
TEST_F(ApiTest, FailuresQuoteAShortHeadOfTheBody) {
  std::string big(3 * 1024 * 1024, 'x');
  reply(502, big);
  EXPECT_EQ(api_get_sync(base(), "t").error(), "拉取历史失败 (HTTP 502 Bad Gateway): " + std::string(300, 'x') + "…");
  reply(200, "<" + big);
  auto unparsable = api_quota(base(), "t");
  EXPECT_TRUE(unparsable.error().ends_with(" · 原文: <" + std::string(299, 'x') + "…")) << unparsable.error().substr(0, 400);
  reply(200, "{\"other\":\"" + big + "\"}");
  EXPECT_EQ(api_login(base(), "a", "p").error(), "登录响应里没有 token 字段 · 原文: {\"other\":\"" + std::string(290, 'x') + "…");
  reply(404, "");
  EXPECT_EQ(api_put_sync(base(), "t", std::nullopt).error(), "写入同步失败 (HTTP 404 Not Found): ");
  reply(401, "no");
  EXPECT_EQ(api_quota(base(), "t").error(), "查询额度失败 (HTTP 401 Unauthorized): no");
}

// The reply announces 50 bytes but sends 8 and closes. The JSON call treats the body as empty and
// quotes nothing, while send_code returns the empty text as success.
TEST_F(ApiTest, BodyCutOffCountsAsEmpty) {
  FakeHttpServer cut([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "50"}});
    c.write(R"({"hist":)");
    c.close();
  });
  auto r = api_get_sync(cut.url("/api"), "t");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("同步响应解析失败: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" · 原文: ")) << r.error();
  EXPECT_EQ(api_send_code(cut.url("/api"), "a"), Json(""));
}

// A service that stalls: it sends nothing, or the head and 8 of the 100 bytes it announced, then
// holds the connection. Every call ends with the network failure once its limit has run out.
TEST_F(ApiTest, AStalledServiceEndsEveryCallWithTheNetworkFailure) {
  // A 200 ms limit, so each of the 7 calls per stall ends quickly against a handler that holds for
  // 10 s.
  const ApiOptions quick{.timeout = std::chrono::milliseconds(200)};
  struct Stall {
    const char* what;
    bool head;
    const char* failure;  // the client's words, before " for url (…)"
  } stalls[] = {
      {"no head", false, "error sending request"},
      {"8 of 100 bytes", true, "error reading response body"},
  };
  for (const auto& s : stalls) {
    FakeHttpServer stall([&](const RecordedRequest&, FakeConnection& c) {
      if (s.head) {
        c.write_head(200, {{"Content-Length", "100"}});
        c.write(R"({"hist":)");
      }
      c.hold(std::chrono::seconds(10));
    });
    const std::string api = stall.url("/api");
    struct Call {
      const char* path;
      std::function<Result<Json>()> run;
    } calls[] = {
        {"/auth/login", [&] { return api_login(api, "a", "p", quick); }},
        {"/auth/register", [&] { return api_register(api, "a", "p", "123456", quick); }},
        {"/auth/send-code", [&] { return api_send_code(api, "a", quick); }},
        {"/transcript", [&] { return api_post_transcript(api, "t", {"words"}, quick); }},
        {"/sync", [&] { return api_get_sync(api, "t", quick); }},
        {"/sync", [&] { return api_put_sync(api, "t", std::nullopt, quick); }},
        {"/quota", [&] { return api_quota(api, "t", quick); }},
    };
    for (const auto& call : calls) {
      auto r = call.run();
      ASSERT_FALSE(r) << s.what << " " << call.path;
      // The message carries the HTTP library's own wording and the full URL of the call, base plus
      // path.
      EXPECT_EQ(r.error(), "网络请求失败: " + std::string(s.failure) + " for url (" + api + call.path + ")") << s.what;
    }
  }
}

// A body without end stops at 16 MiB; the server got out little more than that.
TEST_F(ApiTest, AnEndlessBodyEndsAtItsLimit) {
  // Atomics because the handler runs on the server's thread while the test reads the values.
  std::atomic<std::uint64_t> sent{0};
  std::atomic<int> finished{0};
  FakeHttpServer endless([&](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    sent = c.write_endless("[" + std::string(65535, ' '));
    ++finished;
  });
  EXPECT_EQ(api_get_sync(endless.url("/api"), "t").error(), "服务器的回复超过 16 MiB，已停止读取");
  EXPECT_EQ(api_send_code(endless.url("/api"), "a").error(), "服务器的回复超过 16 MiB，已停止读取");
  // Waits up to 30 s for both handler runs to return, so that sent holds the final count written
  // by the last one.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       finished < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The bytes written may exceed the 16 MiB cap, but by less than 32 MiB, showing the client
  // stopped reading near its limit.
  EXPECT_LT(sent.load(), (16ull << 20) + (32ull << 20));
}

TEST_F(ApiTest, NoReplyAndUnsendableTokens) {
  // Nothing listens on an unused port, so both calls fail to send, and the message names the full
  // URL.
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/api";
  EXPECT_EQ(api_quota(dead, "t").error(), "网络请求失败: error sending request for url (" + dead + "/quota)");
  EXPECT_EQ(api_login(dead, "a", "p").error(), "网络请求失败: error sending request for url (" + dead + "/auth/login)");

  // A token with CR LF, a NUL or a control byte cannot form a valid header. The request fails
  // locally as a network error, the injected text is not echoed, and the server records nothing.
  for (std::string token : {std::string("t\r\nX-Injected: 1"), std::string("t\0u", 3), std::string("t\x01")}) {
    auto r = api_get_sync(base(), token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("网络请求失败: ")) << r.error();
    EXPECT_EQ(r.error().find("Injected"), std::string::npos);
    EXPECT_TRUE(api_post_transcript(base(), token, {"w"}).error().starts_with("网络请求失败: "));
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // A base with no scheme fails as a network error too.
  EXPECT_TRUE(api_quota("velkor.team/api", "t").error().starts_with("网络请求失败: "));
}

}  // namespace
}  // namespace velkor::services

namespace velkor::services {
namespace {

// A redirect is not followed, to another port or anywhere: the request does not reach where it
// points, and its 3xx answer is the call's failure, never a success.
TEST_F(ApiTest, ARedirectIsNotFollowedAndIsNoSuccess) {
  // Counts requests that reach the redirect target; it must stay 0 for all four statuses.
  std::atomic<int> reached{0};
  FakeHttpServer elsewhere([&](const RecordedRequest&, FakeConnection& c) {
    ++reached;
    c.respond(200, R"({"token":"stolen"})");
  });
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    FakeHttpServer redirecting([&](const RecordedRequest& r, FakeConnection& c) {
      // Location points at the same path on the other server, so a followed redirect would get the
      // "stolen" token.
      c.respond(status, "", {{"Location", elsewhere.url(r.target)}});
    });
    const std::string base = redirecting.url("/api");
    // The failure has the call's prefix, then " (HTTP <status text>): ", then the empty body
    // quoted.
    const std::string head = " (HTTP " + http_status_text(status) + "): ";
    // Turns an unexpected success into a string, so the comparison failure shows what came back.
    auto failure = [](const Result<Json>& r) { return r ? "a success: " + r->dump() : r.error(); };
    EXPECT_EQ(failure(api_put_sync(base, "t", Json{{"hist", Json::array()}})), "写入同步失败" + head);
    EXPECT_EQ(failure(api_get_sync(base, "t")), "拉取历史失败" + head);
    EXPECT_EQ(failure(api_login(base, "a", "p")), "登录失败" + head);
    EXPECT_EQ(failure(api_send_code(base, "a")), "验证码没发出去" + head);
  }
  EXPECT_EQ(reached, 0);
}

// Two Content-Length headers that differ leave the body's end unknown: the answer is refused.
TEST_F(ApiTest, TwoDifferentContentLengthsAreRefused) {
  // The body is "{}" plus 38 spaces, 40 bytes in all. Either order of 2 and 40 is refused, while
  // two equal lengths of 2 read "{}" and give an empty object.
  struct Case {
    const char* lengths[2];
    bool refused;
  } cases[] = {{{"2", "40"}, true}, {{"40", "2"}, true}, {{"2", "2"}, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.lengths[0]) + "/" + k.lengths[1]);
    FakeHttpServer twice([&](const RecordedRequest&, FakeConnection& c) {
      c.write(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + k.lengths[0] + "\r\nContent-Length: " + k.lengths[1] +
              "\r\nConnection: close\r\n\r\n{}" + std::string(38, ' '));
      c.close();
    });
    auto r = api_put_sync(twice.url("/api"), "t", std::nullopt);
    if (k.refused) {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), "服务器的回复带有两个不同的 Content-Length，已拒收");
    } else {
      EXPECT_EQ(r, Json::object());
    }
  }
}

}  // namespace
}  // namespace velkor::services
