/*
 * Tests the chat client in two parts. The pure rules come first: the timeout clamp, message
 * shortening, base cleaning and the request body. Then llm_chat and llm_chat_stream run against
 * loopback servers. These tests check where the request goes and with which headers, what is
 * refused before sending, and how the final text is chosen from content and reasoning_content.
 * They also check reading by JSON pointer and escape decoding, failure messages and time limits.
 * kFast makes each second of a limit last 10 ms, so the 30-second minimum runs out in 300 ms.
 */
#include "services/llm_client.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor::services {
namespace {

using namespace std::chrono_literals;
using testing::CannedReplyServer;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// One second of a time limit lasts 10 ms in these tests; the texts still name seconds.
const ChatTiming kFast{std::chrono::milliseconds(10)};

// The timeout text names the clamped limit in seconds even though kFast makes it run out in
// milliseconds.
const std::string kSlowHead =
    "接口 30 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型";

// Fills every field a request needs, so each test changes only the one under test.
ChatArgs args_for(std::string base) {
  ChatArgs a;
  a.base = std::move(base);
  a.api_key = "sk-1";
  a.model = "m";
  a.system = "S";
  a.user = "U";
  a.max_tokens = 100;
  return a;
}

// nullopt gives the 600 s default. Any other value is clamped to [30, 1800], including 0,
// negatives and both int64 extremes, with no overflow.
TEST(ChatRules, TimeLimitClamp) {
  struct Case {
    std::optional<std::int64_t> in;
    std::int64_t out;
  };
  for (auto c : std::vector<Case>{{std::nullopt, 600}, {0, 30}, {-5, 30}, {29, 30}, {30, 30}, {31, 31},
                                  {1800, 1800}, {99999, 1800}, {INT64_MIN, 30}, {INT64_MAX, 1800}})
    EXPECT_EQ(chat_timeout_secs(c.in), c.out);
}

// The limit counts characters: 300 three-byte characters (900 bytes) stay whole, while 301 keep
// 300 and gain "…".
TEST(ChatRules, ShortenCountsCharacters) {
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += "字";
  EXPECT_EQ(shorten_for_message(three_hundred), three_hundred);
  EXPECT_EQ(shorten_for_message(three_hundred + "x"), three_hundred + "…");
  EXPECT_EQ(shorten_for_message(""), "");
  EXPECT_EQ(shorten_for_message(std::string(1000, 'a')), std::string(300, 'a') + "…");
}

TEST(ChatRules, CleanBase) {
  // Surrounding whitespace, including a Unicode space given as bytes, is trimmed, and then every
  // trailing slash; a base of only slashes becomes empty.
  EXPECT_EQ(clean_base("  https://h/v1/// \xE3\x80\x80"), "https://h/v1");
  EXPECT_EQ(clean_base("///"), "");
  EXPECT_EQ(clean_base(" \t "), "");
}

// Keys are sorted at every level. max_tokens -1 is passed through unchecked. thinking is omitted
// when null but written when false or an object.
TEST(ChatRules, RequestBodyKeysInOrder) {
  ChatArgs a = args_for("b");
  a.max_tokens = -1;
  EXPECT_EQ(chat_request_body(a, false),
            R"({"max_tokens":-1,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
            R"("model":"m","stream":false})");
  a.thinking = Json{{"type", "disabled"}, {"budget", 0}};
  EXPECT_EQ(chat_request_body(a, true),
            R"({"max_tokens":-1,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
            R"("model":"m","stream":true,"thinking":{"budget":0,"type":"disabled"}})");
  a.thinking = Json(false);
  EXPECT_TRUE(chat_request_body(a, false).ends_with(R"("stream":false,"thinking":false})"));
  a.thinking = Json(nullptr);
  EXPECT_TRUE(chat_request_body(a, false).ends_with(R"("stream":false})"));
}

class ChatTest : public ::testing::Test {
 protected:
  void reply(int status, std::string body) { server_.reply(status, std::move(body)); }
  // Wraps m as choices[0].message of a reply body.
  static std::string message(const Json& m) { return dump(Json{{"choices", Json::array({Json{{"message", m}}})}}); }

  CannedReplyServer server_;
};

// The URL is the cleaned base plus "/chat/completions"; the key is sent untrimmed.
TEST_F(ChatTest, SendsToTheCleanedBaseWithTheUntrimmedKey) {
  reply(200, message({{"content", "ok"}}));
  ChatArgs a = args_for("  " + server_.url("/v1") + "/// ");
  a.api_key = " sk-2 ";
  EXPECT_EQ(llm_chat(a), "ok");
  auto r = server_.only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("authorization"), "Bearer  sk-2 ");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, chat_request_body(a, false));
}

// Both entry points refuse before sending. An empty base is reported before the key, and a key of
// whitespace counts as missing. A key with CR LF and a base with no scheme fail as request errors,
// and the server records nothing.
TEST_F(ChatTest, TestsBeforeSending) {
  struct Case {
    std::string base, key, text;
  };
  std::vector<Case> cases = {
      {"///", "", "接口地址为空，请先在设置里配置接口地址"},
      {"   ", "k", "接口地址为空，请先在设置里配置接口地址"},
      {server_.url(), " \xE3\x80\x80 ", "还没配 API Key，请在设置里填写"},
  };
  for (const auto& c : cases) {
    ChatArgs a = args_for(c.base);
    a.api_key = c.key;
    EXPECT_EQ(llm_chat(a).error(), c.text);
    EXPECT_EQ(llm_chat_stream(a, [](DeltaKind, std::string_view) -> Result<void> { return {}; }).error(), c.text);
  }
  ChatArgs bad_key = args_for(server_.url());
  bad_key.api_key = "sk\r\nX-Evil: 1";
  EXPECT_TRUE(llm_chat(bad_key).error().starts_with("接口请求失败: ")) << llm_chat(bad_key).error();
  EXPECT_TRUE(llm_chat(args_for("example.com/v1")).error().starts_with("接口请求失败: "));
  EXPECT_EQ(server_.request_count(), 0u);
}

// Content is used when not blank, returned untrimmed. Blank content falls back to
// reasoning_content unless content_only is set, which gives the reasoning-only failure. Non-string
// content counts as absent. A "reasoning" key is ignored. Blank content and blank reasoning give
// the empty failure even with content_only.
TEST_F(ChatTest, FinalChoiceOfAWholeReply) {
  struct Case {
    Json message;
    bool content_only;
    Result<std::string> expected;
  };
  std::string only = "EMPTY_CONTENT：模型只输出了思考过程、没给正文（多半是思考把输出额度吃光了）";
  std::string empty = "模型返回空内容，请检查模型名是否正确";
  std::vector<Case> cases = {
      {{{"content", " answer \n"}}, false, " answer \n"},
      {{{"content", "\n\n"}, {"reasoning_content", " word "}}, false, " word "},
      {{{"content", "\n\n"}, {"reasoning_content", " word "}}, true, fail(only)},
      {{{"content", nullptr}}, false, fail(empty)},
      {{{"content", Json::array({"a"})}, {"reasoning_content", "r"}}, false, "r"},
      {{{"content", ""}, {"reasoning", "r"}}, false, fail(empty)},  // whole replies read reasoning_content only
      {{{"content", "\xE3\x80\x80"}, {"reasoning_content", " \n"}}, true, fail(empty)},
  };
  for (const auto& c : cases) {
    reply(200, message(c.message));
    ChatArgs a = args_for(server_.url());
    a.content_only = c.content_only;
    EXPECT_EQ(llm_chat(a), c.expected) << dump(c.message);
  }
  reply(200, R"({"choices":[]})");
  EXPECT_EQ(llm_chat(args_for(server_.url())).error(), empty);
}

// The answer and reasoning texts are read at "/choices/0/message/..." by the JSON Pointer rules: the
// "0" names the first element of an array or the member "0" of an object.
TEST_F(ChatTest, TextsAreReadByPointer) {
  std::string empty = "模型返回空内容，请检查模型名是否正确";
  struct Case {
    std::string body;
    Result<std::string> expected;
  };
  // Arrays give their first element and objects their "0" member regardless of member order. "00"
  // does not match. A nested array, a message array, a string choices, or a top-level array each
  // find no text.
  std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
      {R"({"choices":{"1":{"message":{"content":"b"}},"0":{"message":{"content":"a"}}}})", "a"},
      {R"({"choices":{"0":{"message":{"content":"","reasoning_content":"r"}}}})", "r"},
      {R"({"choices":{"00":{"message":{"content":"a"}}}})", fail(empty)},
      {R"({"choices":[[{"message":{"content":"a"}}]]})", fail(empty)},
      {R"({"choices":[{"message":[{"content":"a"}]}]})", fail(empty)},
      {R"({"choices":"0"})", fail(empty)},
      {R"([{"choices":[{"message":{"content":"a"}}]}])", fail(empty)},
      // a lone surrogate escape is U+FFFD, never a refused reply; a whole pair stays an emoji
      {R"({"choices":[{"message":{"content":"a\ud83d"}}]})", "a\xEF\xBF\xBD"},
      {R"({"choices":[{"message":{"content":"\ude00b\ud83d\ude00"}}]})", "\xEF\xBF\xBD" "b\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    reply(200, c.body);
    EXPECT_EQ(llm_chat(args_for(server_.url())), c.expected) << c.body;
  }
}

// A whole reply's texts with every kind of escape, the answer before or after the reasoning.
TEST_F(ChatTest, EscapedTextsOfAWholeReply) {
  struct Case {
    std::string body;
    Result<std::string> expected;
  };
  const std::string esc = R"(a\"b\\c\/d\be\ff\ng\rh\ti\u00e9\u4e2d\ud83d\ude00\u0041)";
  const std::string plain = "a\"b\\c/d\be\ff\ng\rh\ti\u00e9\u4e2d\U0001F600A";
  std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":")" + esc + R"("}}]})", plain},
      {R"({"choices":[{"message":{"reasoning_content":"r\n","content":")" + esc + R"("}}]})", plain},
      {R"({"choices":[{"message":{"reasoning_content":")" + esc + R"(","content":"\n\t"}}]})", plain},
      {R"({"choices":[{"message":{"content":" \n ","reasoning_content":")" + esc + R"("}}]})", plain},
      {R"({"choices":[{"message":{"content":"x\n","content":"y\u0020"}}]})", "y "},
      {R"({"choices":[{"message":{"content":"\u3000\n","reasoning_content":"\"r\""}}]})", "\"r\""},
      {R"({"id":"a\nb","choices":[{"message":{"role":"\u0061","content":"plain"}}],"x":"\ud800\udc00"})", "plain"},
  };
  for (const auto& c : cases) {
    reply(200, c.body);
    EXPECT_EQ(llm_chat(args_for(server_.url())), c.expected) << c.body;
  }
}

// A failed status quotes at most 300 characters plus "…". An empty 200 body fails to parse at end
// of input. A leading byte order mark also fails, because it is not stripped.
TEST_F(ChatTest, FailedReplies) {
  reply(500, std::string(1000, 'e'));
  EXPECT_EQ(llm_chat(args_for(server_.url())).error(),
            "接口返回 HTTP 500 Internal Server Error: " + std::string(300, 'e') + "…");
  reply(401, "");
  EXPECT_EQ(llm_chat(args_for(server_.url())).error(), "接口返回 HTTP 401 Unauthorized: ");
  reply(200, "");
  auto empty_body = llm_chat(args_for(server_.url()));
  EXPECT_TRUE(empty_body.error().starts_with("接口响应解析失败: ")) << empty_body.error();
  EXPECT_NE(empty_body.error().find("end of input"), std::string::npos) << empty_body.error();
  reply(200, "\xEF\xBB\xBF" + message({{"content", "x"}}));
  EXPECT_TRUE(llm_chat(args_for(server_.url())).error().starts_with("接口响应解析失败: "));

  std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  EXPECT_EQ(llm_chat(args_for(dead + "/")).error(),
            "接口请求失败: error sending request for url (" + dead + "/chat/completions)");
}

TEST_F(ChatTest, TimeLimits) {
  FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  ChatArgs a = args_for(silent.url());
  a.timeout_sec = 29;  // clamped to 30: 300 ms here
  // The elapsed time shows the clamped limit ran its full course rather than ending early.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(llm_chat(a, kFast).error(), kSlowHead);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);

  // the limit running out in the body of a 2xx reply: the body counts as empty
  FakeHttpServer stall([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "100"}});
    c.write(R"({"choices":)");
    c.hold();
  });
  auto r = llm_chat(args_for(stall.url()), ChatTiming{std::chrono::milliseconds(1)});  // 600 s = 600 ms
  // The limit runs out mid-body on a 2xx reply. The partial body is treated as empty, so the
  // failure is a parse error rather than the timeout text.
  EXPECT_TRUE(r.error().starts_with("接口响应解析失败: ")) << r.error();
}

}  // namespace
}  // namespace velkor::services
