// The headless backend's record of events and what an event costs the threads that do not wait.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/fake/fake_app.h"

namespace velkor::platform {
namespace {

// Reads payload["d"] as a string, so every event counted by this helper must carry a string "d".
std::vector<std::string> deltas(FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) out.push_back(e.name + ":" + e.payload["d"].get<std::string>());
  return out;
}

TEST(FakeAppEvents, KeepsOnlyTheLatestEventsInOrder) {
  FakeApp app;
  // Each payload of emit_json_all counts as a separate event against the cap. With a cap of 3, the
  // five events a:1 to c:5 leave b:3, b:4, c:5.
  app.keep_events(3);
  app.emit("a", OrderedJson{{"d", "1"}});
  app.emit_json("a", R"({"d":"2"})");
  app.emit_json_all("b", {R"({"d":"3"})", R"({"d":"4"})"});
  app.emit("c", OrderedJson{{"d", "5"}});
  EXPECT_EQ(deltas(app), (std::vector<std::string>{"b:3", "b:4", "c:5"}));
  // Four events into a cap of three drop the group's own first member, so trimming happens per
  // event even within one call.
  app.emit_json_all("d", {R"({"d":"6"})", R"({"d":"7"})", R"({"d":"8"})", R"({"d":"9"})"});
  EXPECT_EQ(deltas(app), (std::vector<std::string>{"d:7", "d:8", "d:9"}));
  // A cap of zero keeps nothing, yet emitting still succeeds.
  app.keep_events(0);
  app.emit("e", OrderedJson{{"d", "10"}});
  EXPECT_TRUE(app.events().empty());

  // unless told otherwise, a bounded number
  FakeApp bounded;
  std::vector<std::string> many;
  // i runs from 0 to kKeptEvents inclusive, which is one more than the default cap. The oldest
  // event (d=0) is dropped, so the first kept is "1".
  for (std::size_t i = 0; i <= FakeApp::kKeptEvents; ++i) many.push_back(R"({"d":")" + std::to_string(i) + "\"}");
  bounded.emit_json_all("x", many);
  auto kept = bounded.events();
  ASSERT_EQ(kept.size(), FakeApp::kKeptEvents);
  EXPECT_EQ(kept.front().payload["d"], "1");
  EXPECT_EQ(kept.back().payload["d"], std::to_string(FakeApp::kKeptEvents));
}

TEST(FakeAppEvents, TextEventsReachTheTextListenerAsWrittenAndTogether) {
  FakeApp app;
  std::vector<std::string> calls;
  app.set_event_text_listener([&](std::string_view event, std::span<const std::string> payloads) {
    std::string call(event);
    for (const auto& p : payloads) call += " " + p;
    calls.push_back(call);
  });
  std::vector<Json> parsed;
  app.set_event_listener([&](const FakeApp::Event& e) { parsed.push_back(Json(e.payload)); });
  app.emit_json_all("llm-delta", {R"({"n":1e2})", R"({"s":"\u00e9"})"});
  app.emit_json("one", R"({"n":1})");
  // An OrderedJson payload is serialised in insertion order, b before a.
  app.emit("obj", OrderedJson{{"b", 1}, {"a", 2}});
  EXPECT_EQ(calls, (std::vector<std::string>{R"(llm-delta {"n":1e2} {"s":"\u00e9"})", R"(one {"n":1})",
                                              R"(obj {"b":1,"a":2})"}));
  // There are four parsed events for three text calls: the event listener is called once per
  // payload, the text listener once per emit.
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[1], (Json{{"s", "é"}}));
  EXPECT_EQ(app.events()[0].payload["n"], 100.0);
}

// The voluntary context switches of one thread so far.
long switches_of(long tid) {
  // Reads the Linux per-thread status file. Returns -1 when the file or the voluntary switch line
  // cannot be read.
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string key;
  long value = 0;
  while (f >> key)
    if (key == "voluntary_ctxt_switches:" && f >> value) return value;
  return -1;
}

TEST(FakeAppEvents, AnEventWakesNoThreadThatHasNothingToDo) {
  FakeApp app;
  long ui_tid = 0;
  // post_to_ui followed by drain_ui runs the lambda on the UI thread, which records the kernel
  // thread id needed for /proc.
  app.post_to_ui([&] { ui_tid = ::syscall(SYS_gettid); });
  app.drain_ui();
  ASSERT_GT(ui_tid, 0);
  long before = switches_of(ui_tid);
  ASSERT_GE(before, 0);
  // 4000 emits in all, half as raw text and half as objects. The UI thread's switch count must
  // barely move during them.
  for (int i = 0; i < 2000; ++i) {
    app.emit_json("tick", R"({"i":1})");
    app.emit("tick", OrderedJson{{"i", i}});
  }
  // the UI thread was asleep throughout: a handful of switches at most (none is expected)
  EXPECT_LT(switches_of(ui_tid) - before, 20);
  // and a thread that waits for an event still sees it
  std::thread late([&] { app.emit_json("late", R"({"i":2})"); });
  // The event is emitted on another thread while this one waits on the predicate, so emitting
  // still wakes a waiter.
  EXPECT_TRUE(app.wait_for([&] {
    auto evs = app.events();
    return !evs.empty() && evs.back().name == "late";
  }));
  late.join();
}

}  // namespace
}  // namespace velkor::platform
