#include "capture/capture_server.h"

#include <arpa/inet.h>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "capture/capture_commands.h"
#include "capture/capture_io.h"
#include "capture/captured_json.h"
#include "capture_test_support.h"
#include "records/artifacts.h"
#include "support/test_support.h"

namespace velkor {
namespace {

using testing::post_capture;
using testing::post_request;
using testing::RawClient;

struct CaptureServerTest : ::testing::Test {
  IoThread loop;
  std::shared_ptr<CaptureState> state = std::make_shared<CaptureState>();

  std::uint16_t start(CaptureFlow flow, CaptureServerLimits limits = {}) {
    auto listener = bind_capture_listener(loop.context());
    EXPECT_TRUE(listener);
    auto port = listener_port(*listener);
    EXPECT_TRUE(port);
    serve_capture(std::move(*listener), *port, flow, state, limits);
    return *port;
  }
  Json take(const char* kind) { return *take_capture(*state, kind); }
};

TEST_F(CaptureServerTest, FilesTheBodyIntoTheFlowsSlot) {
  struct Case {
    CaptureFlow flow;
    std::string body;
    const char* kind;
    Json expected;
  };
  const std::vector<Case> cases = {
      {CaptureFlow::Review, R"({"text":"abc"})", "transcript", Json{{"text", "abc"}}},
      {CaptureFlow::Compass, "abc", "backend", Json("abc")},
      {CaptureFlow::Compass, "", "backend", Json("")},
      {CaptureFlow::Review, "null", "transcript", Json()},
      {CaptureFlow::Review, " [1, 2] ", "transcript", Json::parse("[1,2]")},
      {CaptureFlow::Review, "{\"a\":\"\\ud800\"}", "transcript", Json("{\"a\":\"\\ud800\"}")},
      {CaptureFlow::Review, "\xEF\xBB\xBF{}", "transcript", Json("\xEF\xBB\xBF{}")},
      {CaptureFlow::Competitor, R"({"type":"search","rooms":[]})", "competitor_rooms",
       Json::parse(R"({"type":"search","rooms":[]})")},
      {CaptureFlow::Competitor, R"({"type":"Search"})", "competitor_samples",
       Json::parse(R"({"samples":[{"type":"Search"}]})")},
      {CaptureFlow::Competitor, "[1,2]", "competitor_samples", Json::parse(R"({"samples":[[1,2]]})")},
      {CaptureFlow::Competitor, "plain", "competitor_samples", Json::parse(R"({"samples":["plain"]})")},
  };
  std::map<CaptureFlow, std::uint16_t> ports = {{CaptureFlow::Review, start(CaptureFlow::Review)},
                                                {CaptureFlow::Compass, start(CaptureFlow::Compass)},
                                                {CaptureFlow::Competitor, start(CaptureFlow::Competitor)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = post_capture(ports[c.flow], c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(take(c.kind), c.expected);
    for (const char* kind : {"transcript", "backend", "lives", "competitor_rooms", "competitor_samples"})
      EXPECT_EQ(take(kind), Json()) << kind;
  }
}

TEST_F(CaptureServerTest, TakesTwoMebibytesAndRefusesOneByteMore) {
  std::uint16_t port = start(CaptureFlow::Review);
  std::string exact(kCaptureBodyLimit, 'a');
  EXPECT_EQ(post_capture(port, exact).status, 200);
  EXPECT_EQ(take("transcript"), Json(exact));

  EXPECT_EQ(post_capture(port, exact + "a").status, 413);
  EXPECT_EQ(take("transcript"), Json());
}

std::string chunked(std::uint16_t port, const std::vector<std::string>& chunks, const std::string& extra = "") {
  std::string req = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n";
  for (const auto& c : chunks) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", c.size());
    req += size + c + "\r\n";
  }
  return req + "0\r\n\r\n";
}

TEST_F(CaptureServerTest, ReadsChunkedBodiesUnderTheSameLimit) {
  std::uint16_t port = start(CaptureFlow::Compass);
  {
    RawClient client(port);
    client.send(chunked(port, {R"({"text":)", R"("ab)", R"(c"})"}));
    EXPECT_EQ(client.read_reply().status, 200);
    EXPECT_EQ(take("backend"), (Json{{"text", "abc"}}));
  }
  {
    RawClient client(port);
    std::string half(kCaptureBodyLimit / 2, 'x');
    client.send(chunked(port, {half, half, "x"}));
    EXPECT_EQ(client.read_reply().status, 413);
    EXPECT_EQ(take("backend"), Json());
  }
}

TEST_F(CaptureServerTest, ABadChunkIsAClientError) {
  std::uint16_t port = start(CaptureFlow::Compass);
  std::string head = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a size that is not hexadecimal", "zz\r\nabc\r\n0\r\n\r\n"},
      {"a size past 64 bits", "1ffffffffffffffffff\r\nabc\r\n0\r\n\r\n"},
      {"an extension of 100 KiB", "3;ext=" + std::string(100 * 1024, 'e') + "\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port);
    client.send(head + c.body);
    EXPECT_EQ(client.read_reply().status, 400);
    EXPECT_EQ(take("backend"), Json());
  }
  RawClient client(port);  // a short extension is read over
  client.send(head + "3;name=value\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(take("backend"), Json("abc"));
}

// While no descriptor is free, a waiting connection fails every accept; the server pauses between
// tries instead of spinning, and serves the connection once descriptors are back.
TEST_F(CaptureServerTest, WaitsInsteadOfSpinningWhileNoDescriptorIsFree) {
  std::uint16_t port = start(CaptureFlow::Review);
  RawClient client(port, false);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::dup(2)) >= 0;) held.push_back(fd);
  int why = errno;
  client.connect();  // waits in the listener's queue
  auto cpu_now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto cpu_before = cpu_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the window measured, not a wait
  auto cpu_used = cpu_now() - cpu_before;
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(why, EMFILE);
  EXPECT_LT(cpu_used, std::chrono::milliseconds(200));
  client.send(post_request(port, "1"));
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(take("transcript"), Json(1));
}

TEST_F(CaptureServerTest, AnswersExpectContinueBeforeTheBody) {
  std::uint16_t port = start(CaptureFlow::Review);
  RawClient client(port);
  std::string body = R"({"text":"later"})";
  client.send("POST /capture HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
              "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_TRUE(client.read_head().starts_with("HTTP/1.1 100 Continue\r\n"));
  EXPECT_EQ(take("transcript"), Json());
  client.send(body);
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(take("transcript"), (Json{{"text", "later"}}));
}

TEST_F(CaptureServerTest, RefusesInvalidUtf8) {
  std::uint16_t port = start(CaptureFlow::Competitor);
  for (std::string body : {std::string("\xff"), std::string("\"caf\xc3\""), std::string("\xed\xa0\x80")}) {
    EXPECT_EQ(post_capture(port, body).status, 400);
  }
  EXPECT_EQ(take("competitor_samples"), Json());
}

TEST_F(CaptureServerTest, RefusesForeignHostsAnyOriginAndOtherRoutes) {
  std::uint16_t port = start(CaptureFlow::Review);
  std::string p = std::to_string(port);
  std::string other = std::to_string(port == 65535 ? 1 : port + 1);
  struct Case {
    std::string request;
    int status;
  };
  const std::string body = "{}";
  auto with_host = [&](const std::string& host) {
    return "POST /capture HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 2\r\n\r\n" + body;
  };
  const std::vector<Case> cases = {
      {with_host("evil.example:" + p), 403},
      {with_host("127.0.0.1"), 403},
      {with_host("127.0.0.1:" + other), 403},
      {with_host("127.0.0.1.evil.example:" + p), 403},
      {"POST /capture HTTP/1.0\r\nContent-Length: 2\r\n\r\n" + body, 403},
      {post_request(port, body, "Origin: http://127.0.0.1:" + p + "\r\n"), 403},
      {post_request(port, body, "Origin: null\r\n"), 403},
      {post_request(port, body, "", "/other"), 404},
      {post_request(port, body, "", "/capture/"), 404},
      {"GET /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405},
      {"POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: x\r\n\r\n", 400},
      {"PUT /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 2\r\n\r\n" + body, 405},
      // Requests that two readers could read apart: two Host headers, a coding besides chunked.
      {post_request(port, body, "Host: 127.0.0.1:" + p + "\r\n"), 400},
      {post_request(port, body, "Host: evil.example\r\n"), 400},
      {"POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       400},
      {"POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p +
           "\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nTransfer-Encoding: identity\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(port);
    client.send(c.request);
    EXPECT_EQ(client.read_reply().status, c.status);
  }
  EXPECT_EQ(take("transcript"), Json());

  // The allowed forms: either loopback name with this port, a query, and two requests on one connection.
  RawClient client(port);
  client.send(with_host("LOCALHOST:" + p));
  EXPECT_EQ(client.read_reply().status, 200);
  client.send(post_request(port, "2", "", "/capture?from=tool"));
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(take("transcript"), Json(2));
}

// The descriptors the process holds now.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One socket bound to 127.0.0.1, as /proc/net/tcp shows it.
struct LoopbackSocket {
  std::uint16_t local = 0;
  std::uint16_t remote = 0;
  int state = 0;  // 0x01 established, 0x0A listening
  long send_queue = 0;
  long receive_queue = 0;  // of a listening socket: the connections not accepted yet
};

std::vector<LoopbackSocket> loopback_sockets() {
  std::vector<LoopbackSocket> sockets;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, st, queues;
    row >> slot >> local >> remote >> st >> queues;
    if (!local.starts_with("0100007F:")) continue;
    auto hex = [](const std::string& text) { return std::stol(text, nullptr, 16); };
    auto colon = queues.find(':');
    sockets.push_back({static_cast<std::uint16_t>(hex(local.substr(local.find(':') + 1))),
                       static_cast<std::uint16_t>(hex(remote.substr(remote.find(':') + 1))),
                       static_cast<int>(hex(st)), hex(queues.substr(0, colon)), hex(queues.substr(colon + 1))});
  }
  return sockets;
}

// Connections waiting in the listen queue of the loopback listener on `port`.
int listen_queue(std::uint16_t port) {
  for (const auto& s : loopback_sockets())
    if (s.local == port && s.state == 0x0A) return static_cast<int>(s.receive_queue);
  return -1;
}

// True once the server on `port` has read every byte `client` sent: nothing of it waits in the
// client's send queue or in the server's receive queue.
bool server_has_read(std::uint16_t port, const RawClient& client) {
  std::uint16_t peer = client.local_port();
  bool sent = false, read = false;
  for (const auto& s : loopback_sockets()) {
    if (s.state != 0x01) continue;
    if (s.local == peer && s.remote == port) sent = s.send_queue == 0;
    if (s.local == port && s.remote == peer) read = s.receive_queue == 0;
  }
  return sent && read;
}

// Checks a condition until it holds, for up to 20 seconds; false if it never did.
template <class Condition>
bool until(Condition holds) {
  for (int i = 0; i < 2000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holds();
}

// Past the cap of 32 open connections, the one that has been silent longest makes room:
// 40 clients that post and keep their connections open are all answered, the first eight lose their
// connections to the newest, and the kept ones still serve.
TEST_F(CaptureServerTest, PastTheCapTheLongestWaitingConnectionMakesRoom) {
  std::uint16_t port = start(CaptureFlow::Competitor);
  std::vector<std::unique_ptr<RawClient>> open;
  std::vector<int> statuses;
  for (int i = 0; i < 40; ++i) {
    open.push_back(std::make_unique<RawClient>(port));
    open.back()->send(post_request(port, "{\"n\":" + std::to_string(i) + "}"));
    statuses.push_back(open.back()->read_reply().status);
  }
  EXPECT_EQ(statuses, std::vector<int>(40, 200));
  Json samples = take("competitor_samples")["samples"];
  ASSERT_EQ(samples.size(), 40u);
  EXPECT_EQ(samples.front(), (Json{{"n", 0}}));
  EXPECT_EQ(samples.back(), (Json{{"n", 39}}));

  for (int i = 0; i < 8; ++i) {
    open[i]->send(post_request(port, "\"gone\""));
    EXPECT_EQ(open[i]->read_reply().status, 0) << i;  // closed to make room
  }
  open[8]->send(post_request(port, "\"kept\""));
  EXPECT_EQ(open[8]->read_reply().status, 200);
  EXPECT_EQ(take("competitor_samples"), Json::parse(R"({"samples":["kept"]})"));
}

// Connections that only sit open cannot shut out a post that is really sent, however long their own
// idle limit: the silent ones among them make room (those stopped half-way through a head or a body
// keep their place).
TEST_F(CaptureServerTest, IdleConnectionsCannotShutOutAPost) {
  std::uint16_t port = start(CaptureFlow::Review, {32, std::chrono::seconds(120)});
  const std::string half_head = "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string full = post_request(port, "{\"idle\":true}");
  const std::string half_body = full.substr(0, full.size() - 3);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    if (i % 4 == 1) idle.back()->send(half_head);
    if (i % 4 == 2) idle.back()->send(half_body);
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto reply = post_capture(port, "{\"real\":" + std::to_string(i) + "}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(take("transcript"), (Json{{"real", i}}));
  }
}

// A peer that was refused and keeps its connection open only holds a connection the server drains
// while it waits for the peer to leave: it makes room as an idle one does.
TEST_F(CaptureServerTest, RefusedPeersThatStayConnectedCannotShutOutAPost) {
  std::uint16_t port = start(CaptureFlow::Review, {32, std::chrono::seconds(120)});
  std::vector<std::unique_ptr<RawClient>> refused;
  for (int i = 0; i < 32; ++i) {
    refused.push_back(std::make_unique<RawClient>(port));
    refused.back()->send(post_request(port, "{}", "", "/other"));
    ASSERT_EQ(refused.back()->read_reply().status, 404) << i;
  }
  auto reply = post_capture(port, "{\"real\":1}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(take("transcript"), (Json{{"real", 1}}));
}

// A local client floods two servers with 600 connections that it keeps open and never writes on.
// The servers together keep 32 of them open at a time (each later one closes the one that has
// been silent longest, or is answered 503 and closed at once), so the process keeps its descriptors, and records are written while the flood's connections are open.
TEST_F(CaptureServerTest, AFloodPastTheCapLeavesDescriptorsForRecords) {
  TempDir data;
  EnvGuard xdg("XDG_DATA_HOME", data.path().string());
  std::uint16_t ports[2] = {start(CaptureFlow::Review, {32, std::chrono::seconds(120)}),
                            start(CaptureFlow::Competitor, {32, std::chrono::seconds(120)})};
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::size_t before = open_descriptors();
  rlimit low = old;
  low.rlim_cur = before + 200;
  ASSERT_LE(low.rlim_cur, old.rlim_max);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // only system calls from here on
    for (int i = 0; i < 600; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(ports[i % 2]);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
    }
    char done = 1;
    if (::write(ready[1], &done, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  char done = 0;
  bool connected = ::read(ready[0], &done, 1) == 1;
  // every connection accepted
  bool drained = until([&] { return listen_queue(ports[0]) == 0 && listen_queue(ports[1]) == 0; });
  std::size_t during = open_descriptors();
  auto written = records::artifact_write("flood", "note", "still written");
  ::setrlimit(RLIMIT_NOFILE, &old);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(drained);
  EXPECT_LE(during, before + 32 + 8);
  EXPECT_TRUE(written) << written.error();
}

// Only a silent connection makes room: a new one that has sent nothing, or a kept-alive one between
// two requests, the silent longest first. A request whose head or body is still arriving is never
// closed for room: a post with half of its 1 MB body sent and the second post of a kept-alive
// connection are both answered while 32 silent connections are opened after them.
TEST_F(CaptureServerTest, ARequestUnderWayIsNeverClosedForRoom) {
  std::uint16_t port = start(CaptureFlow::Competitor, {32, std::chrono::seconds(120)});
  const std::string big(1024 * 1024, 'b');
  const std::string post = post_request(port, "\"" + big + "\"");
  const std::size_t half = post.size() - big.size() / 2;
  RawClient half_sent(port);
  half_sent.send(post.substr(0, half));

  RawClient kept_alive(port);
  kept_alive.send(post_request(port, "\"first\""));
  ASSERT_EQ(kept_alive.read_reply().status, 200);
  const std::string second = post_request(port, "\"second\"");
  kept_alive.send(second.substr(0, second.size() - 4));
  ASSERT_TRUE(until([&] { return server_has_read(port, half_sent) && server_has_read(port, kept_alive); }));

  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 32; ++i) silent.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(until([&] { return listen_queue(port) == 0; }));  // every one taken in

  half_sent.send(post.substr(half));
  EXPECT_EQ(half_sent.read_reply().status, 200);
  kept_alive.send(second.substr(second.size() - 4));
  EXPECT_EQ(kept_alive.read_reply().status, 200);
  Json samples = take("competitor_samples")["samples"];
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0], Json("first"));
  EXPECT_TRUE(samples[1] == Json(big)) << "the half-sent post's body was not filed whole";
  EXPECT_EQ(samples[2], Json("second"));
  // The two silent longest made the room (closed at once, not at their idle limit).
  for (int i : {0, 1}) EXPECT_EQ(silent[i]->read_reply().status, 0) << i;
}

// A kept-alive connection's next post that begins to reach the server together with a newcomer
// that asks it for room is answered and filed: the loop is held while both come in, so the newcomer
// is taken first and chooses the kept-alive connection (the silent longest), whose post has then
// begun to arrive. Its first read holds the whole post, or only the start of the head: the rest is
// sent once the loop has gone on past the choice, while the connection waits on the rest of its
// head. The other silent connection keeps its place: the room was the kept-alive one's to make.
struct ChosenForRoom : CaptureServerTest, ::testing::WithParamInterface<std::size_t> {
  // Waits until the loop has run every handler queued before the call.
  bool loop_caught_up() {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    boost::asio::post(loop.context(), [ran] { ran->set_value(); });
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
};

TEST_P(ChosenForRoom, APostArrivingAsItsConnectionIsChosenForRoomIsAnswered) {
  std::uint16_t port = start(CaptureFlow::Review, {2, std::chrono::seconds(120)});
  RawClient kept_alive(port);
  kept_alive.send(post_request(port, "\"first\""));
  ASSERT_EQ(kept_alive.read_reply().status, 200);  // silent from here on, the longest
  EXPECT_EQ(take("transcript"), Json("first"));
  RawClient other(port);
  ASSERT_TRUE(until([&] { return listen_queue(port) == 0; }));

  const std::string second = post_request(port, "\"second\"");
  const std::size_t first_read = std::min(GetParam(), second.size());
  // bytes of the kept-alive connection that wait in the server's receive queue, in any state
  const std::uint16_t peer = kept_alive.local_port();
  auto unread = [&] {
    return std::ranges::any_of(loopback_sockets(), [&](const LoopbackSocket& s) {
      return s.local == port && s.remote == peer && s.receive_queue > 0;
    });
  };
  std::optional<RawClient> newcomer;
  {
    // the loop's thread waits here until the block is left, however it is left
    struct Hold {
      std::promise<void> release;
      ~Hold() { release.set_value(); }
    } hold;
    std::promise<void> held;
    boost::asio::post(loop.context(), [&held, released = hold.release.get_future()] {
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
    newcomer.emplace(port);
    ASSERT_TRUE(until([&] { return listen_queue(port) == 1; }));
    kept_alive.send(second.substr(0, first_read));
    ASSERT_TRUE(until(unread));
  }
  // the first part is read and the loop has gone past the room asked of its connection
  ASSERT_TRUE(until([&] { return !unread(); }));
  ASSERT_TRUE(loop_caught_up());
  kept_alive.send(second.substr(first_read));

  EXPECT_EQ(kept_alive.read_reply().status, 200);
  EXPECT_EQ(take("transcript"), Json("second"));
  newcomer->send(post_request(port, "\"newcomer\""));
  EXPECT_EQ(newcomer->read_reply().status, 200);
  EXPECT_EQ(take("transcript"), Json("newcomer"));
  other.send(post_request(port, "\"other\""));
  EXPECT_EQ(other.read_reply().status, 200);
  EXPECT_EQ(take("transcript"), Json("other"));
}

// The bytes of the post in its first read: all of it, or the start of its head.
INSTANTIATE_TEST_SUITE_P(CaptureServerTest, ChosenForRoom, ::testing::Values(std::string::npos, 20),
                         [](const ::testing::TestParamInfo<std::size_t>& info) -> std::string {
                           return info.param == std::string::npos ? "WholePost" : "HeadInTwoReads";
                         });

// When every open connection is busy with a request (half a head, half a body, a kept-alive
// connection's next post half sent), a newcomer is answered 503 and the requests go on.
TEST_F(CaptureServerTest, ANewcomerIsAnsweredBusyWhileEveryConnectionHasARequestUnderWay) {
  std::uint16_t port = start(CaptureFlow::Review, {32, std::chrono::seconds(120)});
  const std::string post = post_request(port, "{\"busy\":true}");
  const std::string half_head = post.substr(0, 20);
  const std::string half_body = post.substr(0, post.size() - 3);
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 32; ++i) {
    busy.push_back(std::make_unique<RawClient>(port));
    if (i % 3 == 2) {
      busy.back()->send(post_request(port, "1"));
      ASSERT_EQ(busy.back()->read_reply().status, 200) << i;
    }
    busy.back()->send(i % 3 == 0 ? half_head : half_body);
  }
  ASSERT_TRUE(until([&] {
    return std::ranges::all_of(busy, [&](const auto& client) { return server_has_read(port, *client); });
  }));
  EXPECT_EQ(take("transcript"), Json(1));

  EXPECT_EQ(post_capture(port, "{\"newcomer\":true}").status, 503);
  EXPECT_EQ(take("transcript"), Json());
  for (int i : {0, 1, 2}) {
    SCOPED_TRACE(i);
    busy[i]->send(post.substr(i % 3 == 0 ? half_head.size() : half_body.size()));
    EXPECT_EQ(busy[i]->read_reply().status, 200);
    EXPECT_EQ(take("transcript"), (Json{{"busy", true}}));
  }
}

TEST_F(CaptureServerTest, ClosesAConnectionThatSendsNoHeadInTime) {
  std::uint16_t port = start(CaptureFlow::Review, {32, std::chrono::milliseconds(200)});
  struct Case {
    const char* what;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"half a head", "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"},
      {"half a body", post_request(port, "{}").substr(0, post_request(port, "{}").size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto begun = std::chrono::steady_clock::now();
    RawClient client(port);
    client.send(c.sent);
    EXPECT_EQ(client.read_reply().status, 0);  // closed without an answer
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  }
  // An idle keep-alive connection goes the same way after its answer.
  RawClient client(port);
  client.send(post_request(port, "1"));
  EXPECT_EQ(client.read_reply().status, 200);
  EXPECT_EQ(client.read_reply().status, 0);
  EXPECT_EQ(take("transcript"), Json(1));
}

TEST_F(CaptureServerTest, KeepsTheNewestFiveHundredSamples) {
  std::uint16_t port = start(CaptureFlow::Competitor);
  RawClient client(port);
  for (int i = 0; i < 503; ++i) {
    client.send(post_request(port, std::to_string(i)));
    ASSERT_EQ(client.read_reply().status, 200);
  }
  Json samples = take("competitor_samples")["samples"];
  ASSERT_EQ(samples.size(), kCompetitorSampleLimit);
  EXPECT_EQ(samples.front(), Json(3));
  EXPECT_EQ(samples.back(), Json(502));
}

TEST_F(CaptureServerTest, KeepsTheNewestSamplesWithinSixteenMebibytes) {
  std::uint16_t port = start(CaptureFlow::Competitor);
  RawClient client(port);
  std::string big(kCaptureBodyLimit - 16, 'a');  // a JSON string of nearly 2 MiB
  for (int i = 0; i < 10; ++i) {
    client.send(post_request(port, "\"" + std::to_string(i) + big + "\""));
    ASSERT_EQ(client.read_reply().status, 200);
  }
  Json samples = take("competitor_samples")["samples"];
  std::size_t bytes = 0;
  for (const Json& s : samples) bytes += dump(s).size();
  EXPECT_LE(bytes, kCompetitorSampleBytes);
  EXPECT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples.back().get<std::string>().substr(0, 1), "9");
}

TEST_F(CaptureServerTest, BindsLoopbackOnlyOnAFreshPortEachTime) {
  auto a = bind_capture_listener(loop.context());
  auto b = bind_capture_listener(loop.context());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->local_endpoint().address().to_string(), "127.0.0.1");
  EXPECT_NE(*listener_port(*a), *listener_port(*b));
}

}  // namespace
}  // namespace velkor
