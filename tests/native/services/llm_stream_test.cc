/*
 * Tests for the streaming chat client, in two parts. The first part feeds server-sent-event bodies
 * to StreamParser whole, cut in two at every position, and one byte at a time, and expects the
 * same events each way. It also checks the parser's chunk reader against a whole-JSON read. The
 * second part drives llm_chat_stream, llm_chat and run_command against FakeHttpServer loopback
 * endpoints. Those tests check the returned text, error texts, the 64 MiB reply limit, timeouts,
 * abandon marks and the call id carried by each delta event. The helpers Parsed, parse_in_pieces,
 * data, args_for, Collect and streaming are shared by all of them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "services/llm_client.h"
#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

using Events = std::vector<std::pair<std::string, std::string>>;  // kind, piece

// Outcome of one parse: the (kind name, piece) pairs in the order the sink got them, the texts the
// parser gathered, and the parser's done flag read after the last feed.
struct Parsed {
  Events events;
  std::string content, reasoning;
  bool done = false;
};

// Feeds the body in pieces cut at the given positions.
Parsed parse_in_pieces(std::string_view body, const std::vector<std::size_t>& cuts) {
  Parsed out;
  // The sink records each piece under its kind name and always succeeds, so a parse here never
  // stops early on a sink error.
  StreamParser parser([&](DeltaKind k, std::string_view p) -> Result<void> {
    out.events.emplace_back(std::string(delta_kind_name(k)), std::string(p));
    return {};
  });
  // Cuts must ascend. Each feed gets the bytes from the previous cut up to this one, and the last
  // feed gets the rest. For body "abcd" and cuts {1,3}, the feeds are "a", "bc" and "d".
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    parser.feed(body.substr(at, cut - at));
    at = cut;
  }
  parser.feed(body.substr(at));
  // Texts and done are read only after every feed, so they describe the whole body however it was
  // cut.
  out.content = parser.content();
  out.reasoning = parser.reasoning();
  out.done = parser.done();
  return out;
}

// Every way of cutting the body into two pieces, and byte by byte, gives the same as one piece.
Parsed parse_every_way(std::string_view body) {
  // The uncut parse is the reference that every other way of cutting must match.
  Parsed whole = parse_in_pieces(body, {});
  // The cut runs from 1 to size-1, so both pieces are non-empty. A body of n bytes costs n-1
  // two-piece parses here plus one byte-by-byte parse.
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    Parsed two = parse_in_pieces(body, {cut});
    EXPECT_EQ(two.events, whole.events) << "cut at " << cut;
    // Only events and done are compared. The gathered texts follow from the events, and the
    // callers check those against the whole parse.
    EXPECT_EQ(two.done, whole.done);
  }
  std::vector<std::size_t> bytes;
  // Cuts at every inner position make one feed per byte, which splits each multi-byte UTF-8
  // character such as 你 across feeds.
  for (std::size_t i = 1; i < body.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(parse_in_pieces(body, bytes).events, whole.events) << "byte by byte";
  // The uncut result is returned so each caller checks its expectations once, after all the split
  // checks have run.
  return whole;
}

// Builds one SSE line for one event: "data: " followed by the dumped
// {"choices":[{"delta":...,"index":0}]} and LF.
std::string data(const Json& delta) {
  return "data: " + dump(Json{{"choices", Json::array({Json{{"delta", delta}, {"index", 0}}})}}) + "\n";
}

// Table of bodies and the events each must give. The cases cover line endings, the prefix rules,
// [DONE], bad JSON and bad UTF-8, and UTF-16 surrogate halves that span events.
TEST(StreamParser, LinesAndPieces) {
  struct Case {
    std::string name;
    std::string body;
    Events events;
  };
  // One valid content line, reused so a case can show that parsing carries on after a bad line.
  std::string hello = data({{"content", "你好"}});
  std::vector<Case> cases = {
      {"LF", hello + data({{"content", " 世界 "}}) + "data: [DONE]\n", {{"content", "你好"}, {"content", " 世界 "}}},
      {"CRLF", "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\r\n\r\ndata: [DONE]\r\n", {{"content", "你好"}}},
      {"no blank after the colon", "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n", {{"content", "x"}}},
      {"only exact lower-case prefix", " " + hello + "Data: {\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n", {}},
      {"other fields and comments", ": keep-alive\nevent: message\nid: 3\nretry: 10\n\n" + hello, {{"content", "你好"}}},
      {"DONE ends the stream", hello + "data: [DONE]\n" + data({{"content", "late"}}), {{"content", "你好"}}},
      {"DONE with blanks", hello + "data:  [DONE]  \r\n" + data({{"content", "late"}}), {{"content", "你好"}}},
      {"no DONE, last line without LF", hello + "data: {\"choices\":[{\"delta\":{\"content\":\"cut\"}}]}", {{"content", "你好"}}},
      {"CR alone ends no line", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r" + hello, {}},
      {"content before reasoning", data({{"reasoning_content", "think"}, {"content", "say"}}),
       {{"content", "say"}, {"reasoning", "think"}}},
      {"null content", data({{"content", nullptr}, {"reasoning_content", "r"}}), {{"reasoning", "r"}}},
      {"reasoning when reasoning_content is null", data({{"reasoning_content", nullptr}, {"reasoning", "alt"}}),
       {{"reasoning", "alt"}}},
      {"empty reasoning_content hides reasoning", data({{"reasoning_content", ""}, {"reasoning", "alt"}}), {}},
      {"empty pieces send nothing", data({{"content", ""}}), {}},
      {"not JSON, no delta, delta not an object",
       "data: {oops\ndata: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":\"x\"}]}\ndata: 5\n" + hello,
       {{"content", "你好"}}},
      {"invalid UTF-8 becomes U+FFFD", "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n",
       {{"content", "a\xEF\xBF\xBD"}}},
      // an emoji (U+1F600, \ud83d\ude00) cut between two events is joined; a half without its
      // other half is U+FFFD, and nothing else of the events is lost
      {"surrogate halves across two events",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ude00b\"}}]}\n",
       {{"content", "a"}, {"content", "\xF0\x9F\x98\x80" "b"}}},
      {"a high half alone in its event",
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ud83d\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ude00\"}}]}\n" + hello,
       {{"content", "\xF0\x9F\x98\x80"}, {"content", "你好"}}},
      {"a high half never joined", "data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\n" + hello +
       "data: [DONE]\n",
       {{"content", "a"}, {"content", "\xEF\xBF\xBD你好"}}},
      {"a high half at the end of the stream", "data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\ndata: [DONE]\n",
       {{"content", "a"}, {"content", "\xEF\xBF\xBD"}}},
      {"lone halves inside a piece", "data: {\"choices\":[{\"delta\":{\"content\":\"x\\udc00y\\ud800z\"}}]}\n",
       {{"content", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"}}},
      {"halves of the reasoning text", "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\\ud83d\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\\ude00!\"}}]}\n",
       {{"reasoning", "\xF0\x9F\x98\x80!"}}},
      // only a low half that opens the text itself joins; a real U+FFFD is text like any other
      {"a lone low half in the id field is no part of the text",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\n"
       "data: {\"id\":\"\\udc00\",\"choices\":[{\"delta\":{\"content\":\"\\ufffdb\"}}]}\n",
       {{"content", "a"}, {"content", "\xEF\xBF\xBD\xEF\xBF\xBD" "b"}}},
      {"a low half further into the text does not join",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ufffd\\ude00\"}}]}\n",
       {{"content", "a"}, {"content", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"a high half closing the id field is not held",
       "data: {\"id\":\"\\ud83d\",\"choices\":[{\"delta\":{\"content\":\"a\\ufffd\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\ude00\"}}]}\n",
       {{"content", "a\xEF\xBF\xBD"}, {"content", "\xEF\xBF\xBD"}}},
      {"invalid UTF-8 between valid lines", hello + "data: {\"choices\":[{\"delta\":{\"content\":\"\xe4\xbd\"}}]}\n" + hello,
       {{"content", "你好"}, {"content", "\xEF\xBF\xBD"}, {"content", "你好"}}},
  };
  // Every case goes through parse_every_way, so each expectation also holds for all two-piece and
  // byte-by-byte splits. SCOPED_TRACE adds the case name to any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse_every_way(c.body);
    EXPECT_EQ(p.events, c.events);
  }
}

// The chunk reader agrees with reading the whole chunk as a JSON value (lone surrogate halves read
// as U+FFFD) and looking the pieces up.
Events read_whole(std::string_view payload) {
  // The reference reader parses the payload as one JSON value. A payload that fails to parse gives
  // no events, just as an unparseable data line gives none in the parser.
  auto parsed = parse_json_lenient(payload);
  if (!parsed) return {};
  const Json& j = *parsed;
  // Only the first choice's delta is looked at. On an object, the pointer token "0" reads the key
  // "0", so {"choices":{"0":...}} still finds a delta while the key "00" does not.
  const Json::json_pointer delta("/choices/0/delta");
  // A missing path or a delta that is not an object yields no events, with no error.
  if (!j.contains(delta) || !j.at(delta).is_object()) return {};
  const Json& d = j.at(delta);
  Events out;
  // Content counts only when it is a non-empty string, so null, true or "" give nothing. Content
  // is pushed before reasoning, matching the parser's order.
  if (d.contains("content") && d["content"].is_string() && !d["content"].get<std::string>().empty())
    out.emplace_back("content", d["content"]);
  // A string reasoning_content wins even when empty, which is how an empty reasoning_content hides
  // "reasoning". A null or numeric reasoning_content falls back to "reasoning".
  const Json* r = nullptr;
  if (d.contains("reasoning_content") && d["reasoning_content"].is_string()) r = &d["reasoning_content"];
  else if (d.contains("reasoning") && d["reasoning"].is_string()) r = &d["reasoning"];
  // An empty chosen reasoning text sends nothing, like empty content.
  if (r && !r->get<std::string>().empty()) out.emplace_back("reasoning", *r);
  return out;
}

// Each payload is wrapped as one data line followed by [DONE] and fed uncut. The expectation is
// whatever read_whole finds, so duplicate keys, trailing text, odd numbers and deep nesting must
// be judged the same way by both readers.
TEST(StreamParser, ChunkReaderAgreesWithAWholeRead) {
  const std::vector<std::string> payloads = {
      R"({"choices":[{"delta":{"content":"a\"b\\c\/d\b\f\n\r\t"}}]})",
      R"({"choices":[{"delta":{"content":"\u4f60\u597D","reasoning_content":"\ud83d\ude00"}}]})",
      R"({"choices":[{"delta":{"content":"\ud83d"}}]})",
      R"({"choices":[{"delta":{"content":"\ude00x"}}]})",
      R"({"choices":[{"delta":{"content":"\u0000"}}]})",
      R"({"choices":[{"delta":{"content":"\x"}}]})",
      "{\"choices\":[{\"delta\":{\"content\":\"a\x01\"}}]}",
      R"({"created":1.5e3,"choices":[{"delta":{"content":"f"}}]})",
      R"({"created":1e400,"choices":[{"delta":{"content":"f"}}]})",
      R"({"created":01,"choices":[{"delta":{"content":"f"}}]})",
      R"({"created":-0,"choices":[{"delta":{"content":"f"}}]})",
      R"({"created":-,"choices":[{"delta":{"content":"f"}}]})",
      R"({"created":123456789012345678901234,"choices":[{"delta":{"content":"big"}}]})",
      R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"z"}}]})",
      R"({"choices":[{"delta":{"content":"a"},"delta":5}]})",
      R"({"choices":[5,{"delta":{"content":"a"}}]})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
      R"({"choices":[{"delta":{"x":{"content":"deep"}}}]})",
      R"({"choices":[[{"delta":{"content":"a"}}]]})",
      R"({"choices":{"0":{"delta":{"content":"a"}}}})",
      R"({"choices":{"1":{"delta":{"content":"b"}},"0":{"delta":{"content":"a"}},"2":5}})",
      R"({"choices":{"0":{"delta":{"content":"a"}},"0":[]}})",
      R"({"choices":{"00":{"delta":{"content":"a"}}}})",
      R"({"choices":{"x":{"0":{"delta":{"content":"a"}}}}})",
      R"({"choices":[{"delta":{"content":"a"}}]} x)",
      R"({"choices":[{"delta":{"content":"a"}}],})",
      R"([{"choices":[{"delta":{"content":"a"}}]}])",
      R"({"choices":[{"delta":{"reasoning_content":5,"reasoning":"r","content":true}}]})",
      R"({ "choices" : [ { "index" : 0 , "delta" : { "content" : "sp" } , "x" : [ 1 , [ ] , { } , null , false ] } ] })",
      R"({"choices":[{"delta":{"content":"a"}}])",
      R"({"choices":[{"delta":{"content":"a"}}]}})",
      R"("just a string")",
      R"({"choices":[{"delta":{"content":"t","nested":[[[[[[[[[[1]]]]]]]]]]}}]})",
  };
  for (const auto& p : payloads) {
    // [DONE] follows each payload so the test also covers the parser reaching its end after the
    // line.
    Parsed got = parse_in_pieces("data: " + p + "\ndata: [DONE]\n", {});
    EXPECT_EQ(got.events, read_whole(p)) << p;
  }
}

// Content and reasoning are gathered apart and untrimmed. Both the "reasoning" and the
// "reasoning_content" keys add to the same reasoning text.
TEST(StreamParser, CollectsBothTextsAndStopsAfterSinkFailure) {
  Parsed p = parse_every_way(data({{"content", " a"}}) + data({{"reasoning", "r1"}}) + data({{"content", "b "}}) +
                             data({{"reasoning_content", "r2"}}) + "data: [DONE]\n");
  // The pieces " a" and "b " join to " ab ", which shows the parser keeps the outer blanks.
  EXPECT_EQ(p.content, " ab ");
  EXPECT_EQ(p.reasoning, "r1r2");
  EXPECT_TRUE(p.done);

  // With a sink that always fails, parsing must stop at the first piece.
  int calls = 0;
  StreamParser parser([&](DeltaKind, std::string_view) -> Result<void> {
    ++calls;
    return fail("gone");
  });
  // The first line carries both content and reasoning, and a second line follows. One call shows
  // that neither the reasoning piece nor the later line reached the sink after the failure.
  EXPECT_FALSE(parser.feed(data({{"content", "a"}, {"reasoning_content", "b"}}) + data({{"content", "c"}})));
  EXPECT_EQ(calls, 1);
  // The sink's own message is kept for the caller.
  EXPECT_EQ(parser.sink_error(), "gone");
}

// --- the command over a loopback endpoint --------------------------------------------------------

ChatArgs args_for(std::string base) {
  ChatArgs a;
  a.base = std::move(base);
  a.api_key = "sk";
  a.model = "m";
  a.system = "S";
  a.user = "U";
  a.max_tokens = 10;
  return a;
}

// Records what a stream hands out. The sink captures this, so a Collect must outlive every call
// that uses its sink; each test keeps it in the same scope as the call.
struct Collect {
  Events events;
  DeltaSink sink() {
    return [this](DeltaKind k, std::string_view p) -> Result<void> {
      events.emplace_back(std::string(delta_kind_name(k)), std::string(p));
      return {};
    };
  }
};

class StreamTest : public ::testing::Test {
 protected:
  // Every test in this fixture runs while EnvGuards hold both spellings of the HTTP proxy variable
  // at std::nullopt.
  StreamTest() : g1_("http_proxy", std::nullopt), g2_("HTTP_PROXY", std::nullopt) {}
  EnvGuard g1_, g2_;
};

// A server that answers every request with the given status, an event-stream head and the body
// exactly as given. The body is copied into the handler, so the caller's string may go away.
FakeHttpServer streaming(std::string body, int status = 200) {
  return FakeHttpServer([body, status](const RecordedRequest&, FakeConnection& c) {
    c.write_head(status, {{"Content-Type", "text/event-stream"}});
    c.write(body);
  });
}

// The sink gets every piece untrimmed, and both reasoning and content reach it. The result is only
// the content, trimmed: "  答" plus "案 \n" gives "答案".
TEST_F(StreamTest, StreamsPiecesAndReturnsTheTrimmedText) {
  auto server = streaming(data({{"reasoning_content", "想"}}) + data({{"content", "  答"}}) + data({{"content", "案 \n"}}) +
                          "data: [DONE]\n");
  Collect got;
  std::vector<std::size_t> seen_at_read_end;  // pieces the sink had when each read was done
  // The fourth argument runs when each read of the response finishes. Here it records how many
  // pieces the sink had by then.
  EXPECT_EQ(llm_chat_stream(args_for(server.url()), got.sink(), {}, [&] { seen_at_read_end.push_back(got.events.size()); }),
            "答案");
  EXPECT_EQ(got.events, (Events{{"reasoning", "想"}, {"content", "  答"}, {"content", "案 \n"}}));
  ASSERT_FALSE(seen_at_read_end.empty());
  // By the end of the last read, all three pieces have been handed to the sink.
  EXPECT_EQ(seen_at_read_end.back(), 3u);
  auto r = server.only_request();
  EXPECT_EQ(r.target, "/chat/completions");
  // The request goes to base + "/chat/completions" and asks for a stream.
  EXPECT_NE(r.body.find(R"("stream":true)"), std::string::npos);
}

// The cases map what a stream ends with to the result and the number of pieces the sink got.
TEST_F(StreamTest, EndingsOfAStream) {
  std::string only = "EMPTY_CONTENT：模型只输出了思考过程、没给正文（多半是思考把输出额度吃光了）";
  std::string empty = "模型返回空内容，请检查模型名是否正确";
  struct Case {
    std::string name, body;
    bool content_only;
    Result<std::string> expected;
    std::size_t events;
  };
  // Reasoning alone answers with its trimmed text unless content_only is set, which turns it into
  // the `only` failure. A non-SSE JSON reply and blank content both give the `empty` failure,
  // though the blank piece was still handed out. A stream without [DONE] still answers.
  std::vector<Case> cases = {
      {"reasoning only", data({{"reasoning_content", " 想一想 "}}), false, "想一想", 1},
      {"reasoning only, content only", data({{"reasoning_content", " 想一想 "}}), true, fail(only), 1},
      {"a plain JSON reply", R"({"choices":[{"message":{"content":"hi"}}]})", false, fail(empty), 0},
      {"blank content", data({{"content", " \n "}}), false, fail(empty), 1},
      {"no DONE", data({{"content", "a"}}), false, "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = streaming(c.body);
    ChatArgs a = args_for(server.url());
    a.content_only = c.content_only;
    Collect got;
    EXPECT_EQ(llm_chat_stream(a, got.sink()), c.expected);
    EXPECT_EQ(got.events.size(), c.events);
  }
}

// A stream that ends without [DONE] on half an emoji: the U+FFFD that closes the text is handed
// over like every other piece (the command hands over what a read gathered at its end).
TEST_F(StreamTest, TheClosingReplacementOfAStreamWithoutDoneIsHandedOver) {
  // The stream ends on a lone high surrogate with no [DONE], so the parser must close the text
  // with U+FFFD.
  auto server = streaming("data: {\"choices\":[{\"delta\":{\"content\":\"a\\ud83d\"}}]}\n");
  Events gathered, handed;
  DeltaSink sink = [&](DeltaKind k, std::string_view p) -> Result<void> {
    gathered.emplace_back(std::string(delta_kind_name(k)), std::string(p));
    return {};
  };
  // Moves everything gathered so far into handed. The command calls it when a read finishes.
  auto hand_over = [&] {
    handed.insert(handed.end(), gathered.begin(), gathered.end());
    gathered.clear();
  };
  // The returned text ends with the replacement character that closed the stream.
  EXPECT_EQ(llm_chat_stream(args_for(server.url()), sink, {}, hand_over), "a\xEF\xBF\xBD");
  EXPECT_EQ(handed, (Events{{"content", "a"}, {"content", "\xEF\xBF\xBD"}}));
  // gathered is empty at the end, so the closing U+FFFD was handed over by a final hand_over
  // rather than left behind.
  EXPECT_TRUE(gathered.empty());
}

// A reply without end (a whole one, a stream of pieces, one endless line) ends at 64 MiB with its
// sentence; what the server got out stays near the limit (it stops at 256 MiB by itself).
TEST_F(StreamTest, AnEndlessReplyEndsAtItsLimit) {
  // One full event of 4000 content bytes, repeated without end in the first case.
  const std::string piece = data({{"content", std::string(4000, 'x')}});
  struct Case {
    const char* what;
    std::string unit;
    bool stream;
  } cases[] = {
      {"endless stream", piece, true},
      {"endless line", std::string(65536, 'y'), true},
      {"endless whole reply", std::string(65536, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> finished{false};
    FakeHttpServer server([&](const RecordedRequest&, FakeConnection& conn) {
      conn.write_head(200);
      // write_endless returns the number of bytes the server got out before it stopped.
      sent = conn.write_endless(c.unit);
      finished = true;
    });
    Collect got;
    // The same limit error is expected from both the streaming and the plain command.
    auto r = c.stream ? llm_chat_stream(args_for(server.url()), got.sink()) : llm_chat(args_for(server.url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "接口回复超过 64 MiB，已停止读取");
    // Waits up to 30 s for the handler to return, so `sent` holds its final count before the
    // check.
    for (auto end = std::chrono::steady_clock::now() + 30s; !finished && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(2ms);
    // The bound is 96 MiB, the 64 MiB limit plus 32 MiB of slack, so the client must have stopped
    // reading near the limit.
    EXPECT_LT(sent.load(), (64ull << 20) + (32ull << 20));
  }
}

TEST_F(StreamTest, FailuresOfAStream) {
  {
    // A 502 carries a 400-byte body. The error keeps the first 300 bytes followed by an ellipsis,
    // and no piece is handed out.
    FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(502, std::string(400, 'x')); });
    Collect got;
    EXPECT_EQ(llm_chat_stream(args_for(server.url()), got.sink()).error(),
              "接口返回 HTTP 502 Bad Gateway: " + std::string(300, 'x') + "…");
    EXPECT_TRUE(got.events.empty());
  }
  {
    // The server never sends a head. The expected text names 600 seconds, while args_for leaves
    // timeout_sec unset and ChatTiming{1ms} keeps the test short.
    FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
    Collect got;
    EXPECT_EQ(llm_chat_stream(args_for(silent.url()), got.sink(), ChatTiming{1ms}).error(),
              "接口 600 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型");
  }
  {
    // a stream still running when the limit ends is cut off in the middle
    FakeHttpServer endless([](const RecordedRequest&, FakeConnection& c) {
      c.write_head(200);
      c.write(data({{"content", "a"}}));
      c.hold();
    });
    // timeout_sec 30 shows up in the error text. The piece written before the hold must still
    // reach the sink.
    ChatArgs a = args_for(endless.url());
    a.timeout_sec = 30;
    Collect got;
    EXPECT_EQ(llm_chat_stream(a, got.sink(), ChatTiming{10ms}).error(), "接口 30 秒内没输出完，超时断开（流式读取超时）");
    EXPECT_EQ(got.events, (Events{{"content", "a"}}));
  }
  {
    // The head promises 1000 bytes, but the connection closes after one short event, so reading
    // the body fails. The error names the full request URL.
    FakeHttpServer cut([](const RecordedRequest&, FakeConnection& c) {
      c.write_head(200, {{"Content-Length", "1000"}});
      c.write(data({{"content", "a"}}));
      c.close();
    });
    Collect got;
    EXPECT_EQ(llm_chat_stream(args_for(cut.url()), got.sink()).error(),
              "接口流中断: error reading response body for url (" + cut.url("/chat/completions") + ")");
  }
  {
    // The sink fails on the first piece. The error carries the sink's message behind its prefix,
    // and "b" is never handed out.
    auto server = streaming(data({{"content", "a"}}) + data({{"content", "b"}}));
    int calls = 0;
    auto r = llm_chat_stream(args_for(server.url()), [&](DeltaKind, std::string_view) -> Result<void> {
      ++calls;
      return fail("window gone");
    });
    EXPECT_EQ(r.error(), "推送流式增量失败: window gone");
    EXPECT_EQ(calls, 1);
  }
  {
    // Nothing listens on an unused port, so sending fails and the error names the URL.
    std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port());
    Collect got;
    EXPECT_EQ(llm_chat_stream(args_for(dead), got.sink()).error(),
              "接口请求失败: error sending request for url (" + dead + "/chat/completions)");
  }
}

// Two streams through the command at once: their pieces interleave on the wire, and every event
// carries its own call's id.
TEST_F(StreamTest, TwoStreamsAtOnceNeverCrossCallIds) {
  // Both calls share one FakeApp, so its event list mixes the deltas of both streams.
  auto app = std::make_shared<platform::FakeApp>();
  std::atomic<int> arrived{0};
  constexpr int kPieces = 20;
  FakeHttpServer server([&](const RecordedRequest& r, FakeConnection& c) {
    ++arrived;
    // Each handler waits until both requests have arrived, so the two streams run at once.
    c.wait([&] { return arrived == 2; });
    // The tag is the user message, messages[1], which follows the system message. Each stream
    // marks its pieces with "A" or "B".
    std::string tag = parse_json(r.body)->at("messages")[1]["content"].get<std::string>();
    c.write_head(200);
    for (int i = 0; i < kPieces; ++i) {
      c.write(data({{"content", tag + std::to_string(i) + ","}}));
      // let the other stream get a piece in before this one sends the next
      c.wait([&] {
        auto evs = app->events();
        return std::count_if(evs.begin(), evs.end(), [&](const auto& e) {
                 return e.payload["delta"].template get<std::string>() == tag + std::to_string(i) + ",";
               }) == 1;
      });
    }
    c.write("data: [DONE]\n");
  });
  auto run = [&](std::string call_id, std::string user, Result<Json>& out) {
    Json args = {{"callId", call_id}, {"base", server.url()}, {"apiKey", "k"}, {"model", "m"},
                 {"system", "s"},     {"user", user},         {"maxTokens", 5}};
    // CommandContext carries the shared app, and the command posts each delta to it as an event.
    out = run_command("llm_chat_stream", args, CommandContext{app, nullptr});
  };
  Result<Json> a, b;
  // std::ref lets each thread write its result into a or b.
  std::thread ta(run, "call-A", "A", std::ref(a));
  std::thread tb(run, "call-B", "B", std::ref(b));
  ta.join();
  tb.join();
  std::string want_a, want_b;
  for (int i = 0; i < kPieces; ++i) {
    want_a += "A" + std::to_string(i) + ",";
    want_b += "B" + std::to_string(i) + ",";
  }
  EXPECT_EQ(a, Json(want_a));
  EXPECT_EQ(b, Json(want_b));
  std::string seen_a, seen_b;
  for (const auto& e : app->events()) {
    // Every event the app got must be an llm-delta. Each must carry the call id that matches its
    // tag's first letter.
    ASSERT_EQ(e.name, "llm-delta");
    std::string delta = e.payload["delta"];
    EXPECT_EQ(e.payload["callId"], delta[0] == 'A' ? "call-A" : "call-B");
    (delta[0] == 'A' ? seen_a : seen_b) += delta;
  }
  EXPECT_EQ(seen_a, want_a);
  EXPECT_EQ(seen_b, want_b);
}

// The page's web process died and the page was loaded anew: the model calls that the old page
// started end, whole or streamed, before or after the reply's head, so a resume does not pay twice.
TEST_F(StreamTest, AReloadedPageEndsTheCallsOfTheOldPage) {
  struct Case {
    const char* command;
    bool head_first;
  };
  // One case per way a call can be waiting when the page reloads: a plain chat, a stream before
  // any head, and a stream after its head and first piece.
  for (const Case& k : {Case{"llm_chat", false}, Case{"llm_chat_stream", false}, Case{"llm_chat_stream", true}}) {
    SCOPED_TRACE(std::string(k.command) + (k.head_first ? " after the head" : ""));
    auto app = std::make_shared<platform::FakeApp>();
    std::atomic<bool> asked{false}, left{false};
    FakeHttpServer server([&](const RecordedRequest&, FakeConnection& c) {
      if (k.head_first) {
        c.write_head(200, {{"Content-Type", "text/event-stream"}});
        c.write(data({{"content", "a"}}));
      }
      asked = true;
      // The handler stays here until the client drops the connection, then sets left.
      c.hold();  // until the client goes
      left = true;
    });
    Json args = {{"callId", "c1"}, {"base", server.url()}, {"apiKey", "k"}, {"model", "m"},
                 {"system", "s"},  {"user", "u"},          {"maxTokens", 5}};
    Result<Json> out = Json();
    std::thread call([&] { out = run_command(k.command, args, CommandContext{app, nullptr}); });
    while (!asked) std::this_thread::sleep_for(5ms);
    app->reload_page();
    call.join();
    ASSERT_FALSE(out);
    // The call ends with kCallAbandonedText instead of waiting on the silent server.
    EXPECT_EQ(out.error(), kCallAbandonedText);
    // Gives the server up to 10 s (2000 tries of 5 ms) to see the client go.
    for (int i = 0; i < 2000 && !left; ++i) std::this_thread::sleep_for(5ms);  // the connection is given up
    EXPECT_TRUE(left);
  }
}

// The page stopped waiting for a reply (its stop sends llm_abandon with the call's id): that call
// ends, whole or streamed, before or after the reply's head, with the abandoned text and gives up
// its connection; a call under another id runs on and answers. A mark made before its call started
// still ends it, and a call's end takes its mark along, so the id can be used again.
TEST_F(StreamTest, AStoppedCallEndsWhenItsIdIsMarkedAndNoOtherCallDoes) {
  struct Case {
    const char* command;
    bool head_first;
  };
  // The same three shapes of call as in the reload test, this time ended by llm_abandon with the
  // call's id.
  for (const Case& k : {Case{"llm_chat", false}, Case{"llm_chat_stream", false}, Case{"llm_chat_stream", true}}) {
    SCOPED_TRACE(std::string(k.command) + (k.head_first ? " after the head" : ""));
    const bool stream = std::string_view(k.command) == "llm_chat_stream";
    auto app = std::make_shared<platform::FakeApp>();
    CommandContext ctx{app, nullptr};
    std::atomic<int> asked{0};
    std::atomic<bool> left{false}, answer{false};
    FakeHttpServer server([&](const RecordedRequest& r, FakeConnection& c) {
      std::string who = parse_json(r.body)->at("messages")[1]["content"].get<std::string>();
      if (k.head_first) {
        c.write_head(200, {{"Content-Type", "text/event-stream"}});
        c.write(data({{"content", "a"}}));
      }
      ++asked;
      // The call named "stalls" holds its connection. Any other call waits up to 30 s for `answer`
      // and then completes in its command's form.
      if (who == "stalls") {
        c.hold();  // until the client goes
        left = true;
        return;
      }
      c.wait([&] { return answer.load(); }, 30s);
      if (k.head_first) {
        c.write(data({{"content", "ok"}}) + "data: [DONE]\n");
      } else if (stream) {
        c.write_head(200, {{"Content-Type", "text/event-stream"}});
        c.write(data({{"content", "ok"}}) + "data: [DONE]\n");
      } else {
        c.respond(200, R"({"choices":[{"message":{"content":"ok"}}]})");
      }
    });
    // With the head first, "a" was already streamed before "ok", so the answer is "aok".
    const Json want = k.head_first ? Json("aok") : Json("ok");
    auto args = [&](std::string call_id, std::string user) {
      return Json{{"callId", call_id}, {"base", server.url()}, {"apiKey", "k"}, {"model", "m"},
                  {"system", "s"},     {"user", user},         {"maxTokens", 5},      {"timeoutSec", 30}};
    };
    auto abandon = [&](std::string call_id) {
      // llm_abandon answers with an empty OrderedJson whether or not the id belongs to a running
      // call.
      EXPECT_EQ(run_command("llm_abandon", Json{{"callId", call_id}}, ctx), OrderedJson());
    };
    const std::string id = std::string("c-") + k.command + (k.head_first ? "-head" : "");

    Result<Json> stopped = Json(), other = Json();
    std::atomic<bool> stopped_ended{false};
    std::thread a([&] {
      stopped = run_command(k.command, args(id, "stalls"), ctx);
      stopped_ended = true;
    });
    std::thread b([&] { other = run_command(k.command, args(id + "-other", "answers"), ctx); });
    while (asked < 2) std::this_thread::sleep_for(5ms);
    // A mark for an id no call uses must leave the stalled call running.
    abandon("c-unknown");
    EXPECT_FALSE(stopped_ended);  // not before its own id is marked
    abandon(id);
    a.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kCallAbandonedText);
    for (int i = 0; i < 2000 && !left; ++i) std::this_thread::sleep_for(5ms);  // the connection is given up
    EXPECT_TRUE(left);
    // The other call is let go only after the stalled one has ended, so it was in flight through
    // the whole abandon.
    answer = true;
    b.join();
    EXPECT_EQ(other, want);  // the other call was left alone

    // the mark went with its call: the id answers again
    EXPECT_EQ(run_command(k.command, args(id, "answers"), ctx), want);
    // a mark made before its call starts ends that call
    left = false;
    // The mark comes first and the call starts after it, yet the call still ends abandoned.
    abandon(id + "-early");
    Result<Json> early = run_command(k.command, args(id + "-early", "stalls"), ctx);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), kCallAbandonedText);
  }
}

// The marks of calls the page stopped waiting for are bounded by their size as well as their
// count: long ids that fill the room push the oldest mark out, an id longer than all the room is not
// kept and pushes no other mark out, and a short mark still ends its call.
TEST_F(StreamTest, AbandonMarksAreBoundedByTheirSize) {
  auto app = std::make_shared<platform::FakeApp>();
  CommandContext ctx{app, nullptr};
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.respond(200, R"({"choices":[{"message":{"content":"ok"}}]})");
  });
  auto chat = [&](const std::string& call_id) {
    return run_command("llm_chat",
                       Json{{"callId", call_id}, {"base", server.url()}, {"apiKey", "k"}, {"model", "m"},
                            {"system", "s"}, {"user", "u"}, {"maxTokens", 5}, {"timeoutSec", 30}},
                       ctx);
  };
  auto abandon = [&](const std::string& call_id) {
    EXPECT_EQ(run_command("llm_abandon", Json{{"callId", call_id}}, ctx), OrderedJson());
  };
  // The first mark made, and so the oldest once the big marks arrive.
  abandon("early-mark");
  // Twenty marks of 8 KiB make 160 KiB. The test expects this to push early-mark out, so a chat
  // under that id answers normally.
  for (char c = 'a'; c < 'a' + 20; ++c) abandon(std::string(8 * 1024, c));  // 160 KiB in 20 marks
  EXPECT_EQ(chat("early-mark"), Json("ok"));  // its mark made room
  // A 1 MiB id, which the test expects to be larger than all the room for marks.
  const std::string huge(1 << 20, 'h');
  abandon("kept-1");
  abandon("kept-2");
  abandon(huge);
  // The huge mark was not kept, so its call answers.
  EXPECT_EQ(chat(huge), Json("ok"));
  // kept-1 and kept-2 still hold their marks after the huge one, so both calls end abandoned.
  for (const char* kept : {"kept-1", "kept-2"}) {  // the huge id took no room from them
    auto r = chat(kept);
    ASSERT_FALSE(r) << kept;
    EXPECT_EQ(r.error(), kCallAbandonedText) << kept;
  }
  // After all of the above, a short mark still ends its call.
  abandon("late-mark");
  auto late = chat("late-mark");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kCallAbandonedText);
}

// Nulls given for timeoutSec, thinking and contentOnly are accepted, and the call answers with the
// content alone.
TEST_F(StreamTest, DeltaEventPayloadOrder) {
  auto app = std::make_shared<platform::FakeApp>();
  auto server = streaming(data({{"content", "字"}, {"reasoning_content", "思"}}) + "data: [DONE]\n");
  Json args = {{"callId", "c1"},   {"base", server.url()}, {"apiKey", "k"},       {"model", "m"},
               {"system", "s"},    {"user", "u"},          {"maxTokens", 5},      {"timeoutSec", nullptr},
               {"thinking", nullptr}, {"contentOnly", nullptr}};
  EXPECT_EQ(run_command("llm_chat_stream", args, CommandContext{app, nullptr}), Json("字"));
  auto events = app->events();
  // One data line with both kinds gives two events, content first and then reasoning.
  ASSERT_EQ(events.size(), 2u);
  // The dumped payload keeps the key order callId, kind, delta.
  EXPECT_EQ(dump(events[0].payload), R"({"callId":"c1","kind":"content","delta":"字"})");
  EXPECT_EQ(dump(events[1].payload), R"({"callId":"c1","kind":"reasoning","delta":"思"})");
  // the payload written straight to text is the record's own dump
  for (std::string piece : {"字", " a\"b\\c\n\t\x01 ", "</script>\u2028"})
    for (DeltaKind kind : {DeltaKind::Content, DeltaKind::Reasoning})
      EXPECT_EQ(llm_delta_json("r_\"1", kind, piece), dump(llm_delta_payload("r_\"1", kind, piece))) << piece;
}

}  // namespace
}  // namespace velkor::services
