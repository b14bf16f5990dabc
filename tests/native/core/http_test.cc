/*
 * Exercises http::send and http::send_streamed against FakeHttpServer instances on loopback. It
 * covers which headers go out, how replies, redirects, proxies and ranges are handled, and how
 * failures split into Builder, Request, Body and Redirect kinds with timed_out, too_large and
 * stopped flags. It also covers how body limits, streaming handlers and stop checks end an
 * exchange. HttpTest unsets every proxy variable for the whole test, so the host environment
 * cannot route requests elsewhere.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

// Both spellings of each proxy variable are unset, since ProxiesComeFromTheEnvironmentInEitherCase
// shows either spelling is honoured.
void no_proxies(std::vector<EnvGuard>& guards) {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    guards.emplace_back(n, std::nullopt);
}

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() { no_proxies(guards_); }
  std::vector<EnvGuard> guards_;
};

// Header names are compared lower-cased and in order, so a default GET carries only host and
// accept.
TEST_F(HttpTest, SendsOnlyAcceptByDefault) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "hi"); });
  auto reply = http::send({.url = server.url("/x")});
  ASSERT_TRUE(reply) << reply.error().text();
  auto req = server.only_request();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/x");
  EXPECT_EQ(req.header_names(), (std::vector<std::string>{"host", "accept"}));
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hi");
  EXPECT_FALSE(reply->body_error);
}

// The 2 MiB body checks that no Expect header goes out even for a large upload. Caller header
// values keep their exact spaces, and content-length comes after them.
TEST_F(HttpTest, BodyGoesOutWithItsOwnHeadersOnlyAndNoExpect) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(201); });
  std::string big(2 * 1024 * 1024, 'x');
  for (std::string method : {"POST", "PUT"}) {
    auto reply = http::send({.method = method,
                             .url = server.url("/p"),
                             .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer  t "}},
                             .body = big});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 201);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reqs[i].method, i == 0 ? "POST" : "PUT");
    EXPECT_EQ(reqs[i].header_names(),
              (std::vector<std::string>{"host", "accept", "content-type", "authorization", "content-length"}));
    EXPECT_EQ(reqs[i].header("authorization"), "Bearer  t ");
    EXPECT_EQ(reqs[i].body, big);
  }
  // a body without a type of its own carries no Content-Type at all
  http::send({.method = "POST", .url = server.url("/q"), .body = "{}"});
  EXPECT_FALSE(server.requests().back().header("content-type"));
}

// Status 599 still yields a reply, with ok() false. text() decodes leniently, ignoring the latin1
// charset: byte 0xFF becomes U+FFFD while content_length stays at the 3 raw bytes. url gains the
// root path's slash.
TEST_F(HttpTest, HeadersOfTheReplyAndLenientText) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.respond(599, "a\xff" "b", {{"X-One", "1"}, {"Content-Type", "text/plain; charset=latin1"}});
  });
  auto reply = http::send({.url = server.url()});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 599);
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->header("x-one"), "1");
  EXPECT_EQ(reply->content_length(), 3u);
  EXPECT_EQ(reply->text(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(reply->url, server.url("/"));
}

// Nothing listens on unused_port, so connecting fails at once. That is a Request error that is not
// a timeout, and its text names the full URL including the query.
TEST_F(HttpTest, NoListenerIsASendFailureNamingTheAddress) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/a?b=c";
  auto reply = http::send({.url = url, .timeout = 5s});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::ErrorKind::Request);
  EXPECT_FALSE(reply.error().timed_out);
  EXPECT_EQ(reply.error().text(), "error sending request for url (" + url + ")");
}

// hold keeps the connection silent, so the 200 ms limit passes before any head arrives. That
// counts as a Request failure with timed_out set.
TEST_F(HttpTest, NoHeadWithinTheLimitIsATimeOutBeforeTheReply) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  auto reply = http::send({.url = server.url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::ErrorKind::Request);
  EXPECT_TRUE(reply.error().timed_out);
  EXPECT_EQ(reply.error().text(), "error sending request for url (" + server.url("/slow") + ")");
}

// Once the head has arrived the call succeeds. The partial body is dropped, and the timeout is
// recorded in body_error as a Body failure.
TEST_F(HttpTest, HeadThenStallLeavesAnEmptyBodyWithAReadFailure) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "100"}});
    c.write("partial");
    c.hold();
  });
  // long enough for the head to arrive on a busy machine; the body never completes
  auto reply = http::send({.url = server.url(), .timeout = 3s});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "");
  ASSERT_TRUE(reply->body_error);
  EXPECT_EQ(reply->body_error->kind, http::ErrorKind::Body);
  EXPECT_TRUE(reply->body_error->timed_out);
}

TEST_F(HttpTest, ConnectionLostInTheBodyIsAReadFailureNotATimeOut) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200, {{"Content-Length", "100"}});
    c.write("partial");
    c.close();
  });
  auto reply = http::send({.url = server.url()});
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->body_error);
  EXPECT_FALSE(reply->body_error->timed_out);
  EXPECT_EQ(reply->body_error->text(), "error reading response body for url (" + server.url("/") + ")");
}

// Each hop n redirects to n-1 until 0. So /10 takes exactly ten redirects and ends at /0, while
// /11 needs an eleventh and fails as a Redirect error naming the first URL.
TEST_F(HttpTest, FollowsAtMostTenRedirects) {
  FakeHttpServer server([&](const RecordedRequest& r, FakeConnection& c) {
    int hop = std::stoi(r.target.substr(1));
    if (hop == 0) return c.respond(200, "end");
    c.respond(302, "moved", {{"Location", "/" + std::to_string(hop - 1)}});
  });
  auto ten = http::send({.url = server.url("/10")});
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->url, server.url("/0"));

  auto eleven = http::send({.url = server.url("/11")});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, http::ErrorKind::Redirect);
  EXPECT_EQ(eleven.error().text(), "error following redirect for url (" + server.url("/11") + ")");
}

TEST_F(HttpTest, RedirectsLeadOnlyToHttpAndHttps) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.respond(301, "", {{"Location", "file:///etc/passwd"}});
  });
  auto reply = http::send({.url = server.url("/r")});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::ErrorKind::Redirect);
}

// With follow_redirects false the 302 itself is the reply, and the server sees a single request.
TEST_F(HttpTest, ARedirectIsTheAnswerWhenNotFollowed) {
  FakeHttpServer server([](const RecordedRequest& r, FakeConnection& c) {
    if (r.target == "/to") return c.respond(200, "elsewhere");
    c.respond(302, "moved", {{"Location", "/to"}});
  });
  auto reply = http::send({.method = "POST", .url = server.url("/from"), .body = "x", .follow_redirects = false});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

// An endless body ends at its limit, whole or in pieces; what went out stays near the limit (the
// server stops at 256 MiB, so a client without a limit ends with all of it).
TEST_F(HttpTest, ABodyPastItsLimitEndsTheExchange) {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<int> finished{0};
  FakeHttpServer server([&](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    // write_endless returns how many bytes went out before the client stopped reading.
    sent = c.write_endless(std::string(64 * 1024, 'x'));
    ++finished;
  });
  int served = 0;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> limit;
    bool streamed;
    std::uint64_t expected_limit;
  } cases[] = {
      {"whole, default limit", std::nullopt, false, http::kDefaultMaxBody},
      {"whole, own limit", 1 << 20, false, 1 << 20},
      {"streamed, own limit", 1 << 20, true, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t handed = 0;
    http::Request req{.url = server.url("/big"), .timeout = 60s, .max_body = c.limit};
    auto reply = c.streamed ? http::send_streamed(req, {.on_chunk = [&](std::string_view p) { handed += p.size(); return true; }})
                            : http::send(req);
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_TRUE(reply->body_error);
    EXPECT_TRUE(reply->body_error->too_large);
    EXPECT_EQ(reply->body_error->text(), "response body too large for url (" + server.url("/big") + ")");
    EXPECT_EQ(reply->body, "");
    EXPECT_LE(handed, c.expected_limit);
    ++served;
    // Waits up to 30 s for this case's handler to return, so sent holds this case's count and not
    // the previous one's.
    for (auto end = std::chrono::steady_clock::now() + 30s; finished < served && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(finished.load(), served);
    // The server may write past the limit into the connection before it closes. Up to 32 MiB of
    // slack is allowed, far below the 256 MiB an unlimited client would take.
    EXPECT_LT(sent.load(), c.expected_limit + (32ull << 20));
  }
  // a body within its limit is read whole
  FakeHttpServer fits([](const RecordedRequest&, FakeConnection& c) { c.respond(200, std::string(1000, 'y')); });
  // The body is exactly 1000 bytes against a limit of 1000, so the limit is inclusive.
  auto reply = http::send({.url = fits.url(), .max_body = 1000});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->body_error);
  EXPECT_EQ(reply->body.size(), 1000u);
}

// body_head keeps text of up to kQuotedBodyChars characters unchanged, and cuts longer text to
// that many plus an ellipsis.
TEST(HttpBodyHead, FailureTextsQuoteAShortHead) {
  EXPECT_EQ(http::body_head("short"), "short");
  std::string long_text(http::kQuotedBodyChars, 'a');
  EXPECT_EQ(http::body_head(long_text), long_text);
  EXPECT_EQ(http::body_head(long_text + "好好"), long_text + "…");
}

// Each case fails as a Builder error and the server gets no request. The cases are addresses
// without an http or https scheme, an empty address, and header values holding CR, LF, NUL, tab or
// DEL. The error text must not contain the header value.
TEST_F(HttpTest, RefusesAddressesAndHeaderValuesBeforeSending) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(200); });
  struct Case {
    std::string url;
    std::string value;
  };
  std::string ok_url = server.url("/h");
  std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(server.port()) + "/h", "v"},  // no scheme
      {"example.com/chat/completions", "v"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/h", "v"},
      {"", "v"},
      {ok_url, "Bearer a\r\nX-Injected: 1"},
      {ok_url, "Bearer a\nb"},
      {ok_url, std::string("Bearer a\0b", 10)},
      {ok_url, "Bearer a\tb"},
      {ok_url, "Bearer a\x7f"},
  };
  for (const auto& c : cases) {
    auto reply = http::send({.url = c.url, .headers = {{"Authorization", c.value}}});
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, http::ErrorKind::Builder) << c.url;
    EXPECT_EQ(reply.error().text().find("Bearer"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, AddressTextIsEncodedLikeABrowser) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) { c.respond(200); });
  // Surrounding spaces are trimmed, and spaces become %20. The non-ASCII shop name goes out as
  // percent-encoded UTF-8 bytes, while & and = stay as separators.
  auto reply = http::send({.url = "  " + server.url("/a b?shop=店 1&day=") + " "});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(server.only_request().target, "/a%20b?shop=%E5%BA%97%201&day=");
}

// Through a proxy the target is the absolute URL. The .invalid host cannot resolve, so a reply
// shows the proxy carried the request.
TEST_F(HttpTest, ProxiesComeFromTheEnvironmentInEitherCase) {
  FakeHttpServer proxy([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "via proxy"); });
  {
    EnvGuard g("HTTP_PROXY", proxy.base());
    auto reply = http::send({.url = "http://velkor-test.invalid/x?y=1"});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->body, "via proxy");
    EXPECT_EQ(proxy.requests().back().target, "http://velkor-test.invalid/x?y=1");
  }
  {
    EnvGuard g("all_proxy", proxy.base());
    auto reply = http::send({.url = "http://velkor-test.invalid/z"});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(proxy.requests().back().target, "http://velkor-test.invalid/z");
  }
  // NO_PROXY exempts a host: the request goes straight to the server
  FakeHttpServer direct([](const RecordedRequest&, FakeConnection& c) { c.respond(200, "direct"); });
  {
    // HTTP_PROXY points at a dead port, so success shows no_proxy matched 127.0.0.1. The final
    // count of 2 confirms the proxy was bypassed.
    EnvGuard g1("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(testing::unused_port()));
    EnvGuard g2("no_proxy", "127.0.0.1");
    auto reply = http::send({.url = direct.url("/d")});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->body, "direct");
  }
  EXPECT_EQ(proxy.request_count(), 2u);
}

TEST_F(HttpTest, RangeRequests) {
  // The server echoes back the Range header it received. An open ByteRange gives "bytes=5-", and
  // the end of a span is inclusive.
  FakeHttpServer server([](const RecordedRequest& r, FakeConnection& c) { c.respond(206, r.header("range").value_or("")); });
  auto from = http::send({.url = server.url(), .range = http::ByteRange{5, std::nullopt}});
  auto span = http::send({.url = server.url(), .range = http::ByteRange{0, 9}});
  ASSERT_TRUE(from && span);
  EXPECT_EQ(from->body, "bytes=5-");
  EXPECT_EQ(span->body, "bytes=0-9");
  EXPECT_EQ(span->status, 206);
}

TEST_F(HttpTest, StreamedBodyArrivesPieceByPieceAfterTheHead) {
  std::atomic<int> pieces{0};
  FakeHttpServer server([&](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    c.write("one,");
    // Holds the second write until the client has counted one piece, so the body must reach
    // on_chunk in at least two calls.
    c.wait([&] { return pieces >= 1; });
    c.write("two");
  });
  long status = 0;
  std::string got;
  auto reply = http::send_streamed({.url = server.url(), .timeout = 10s},
                                   {.on_head = [&](const http::Head& h) { status = h.status; return true; },
                                    .on_chunk = [&](std::string_view p) {
                                      EXPECT_EQ(status, 200);  // the head comes first
                                      got += p;
                                      ++pieces;
                                      return true;
                                    }});
  ASSERT_TRUE(reply);
  EXPECT_EQ(got, "one,two");
  EXPECT_GE(pieces.load(), 2);
  EXPECT_TRUE(reply->body.empty());
  EXPECT_FALSE(reply->body_error);
}

// on_chunk returning false, or should_stop turning true mid-body, yields a reply with stopped set.
// A stop before any head makes the call itself fail with stopped.
TEST_F(HttpTest, AHandlerOrTheStopCheckEndsTheExchange) {
  FakeHttpServer server([](const RecordedRequest&, FakeConnection& c) {
    c.write_head(200);
    c.write("first");
    c.hold();
  });
  auto by_chunk = http::send_streamed({.url = server.url()}, {.on_chunk = [](std::string_view) { return false; }});
  ASSERT_TRUE(by_chunk);
  EXPECT_TRUE(by_chunk->stopped);
  EXPECT_FALSE(by_chunk->body_error);

  std::atomic<bool> stop{false};
  auto by_check = http::send_streamed({.url = server.url(), .should_stop = [&] { return stop.load(); }},
                                      {.on_chunk = [&](std::string_view) { stop = true; return true; }});
  ASSERT_TRUE(by_check);
  EXPECT_TRUE(by_check->stopped);

  FakeHttpServer silent([](const RecordedRequest&, FakeConnection& c) { c.hold(); });
  std::atomic<bool> later{false};
  // Sets the flag only once the server has recorded the request, so the stop lands while the
  // client waits for a head.
  std::thread flip([&] {
    while (silent.request_count() == 0) std::this_thread::yield();
    later = true;
  });
  auto before_head = http::send({.url = silent.url(), .should_stop = [&] { return later.load(); }});
  flip.join();
  ASSERT_FALSE(before_head);
  EXPECT_TRUE(before_head.error().stopped);
}

// Only letters, digits and - . _ ~ pass through. Every other byte, including / ? + and %, becomes
// %XX with capital hex, and multibyte characters are encoded byte by byte.
TEST(HttpEncode, ComponentsKeepOnlyUnreservedBytes) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"abc-._~XYZ019", "abc-._~XYZ019"},
                                         {"a b", "a%20b"},
                                         {"a&b=c#d", "a%26b%3Dc%23d"},
                                         {"店", "%E5%BA%97"},
                                         {"/?+%", "%2F%3F%2B%25"}})
    EXPECT_EQ(http::encode_component(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velkor
