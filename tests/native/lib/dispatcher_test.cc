/*
 * Tests the command dispatcher, from the table of names and argument signatures, through argument
 * checks, to how a call is answered. dispatch_command returns false for a name it does not know
 * and otherwise answers through the responder. That holds whether the body succeeds, fails its
 * argument check, throws, or cannot get a thread. The call helper turns that callback into a
 * Result to wait on, and make_ctx gives each call a fresh fake app and capture state. The last
 * tests hold task threads inside responders to show that short calls run on a fixed pool of
 * kShortTaskWorkers threads while long calls do not wait behind it.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "lib/worker_pool.h"
#include "platform/fake/fake_app.h"
#include "support/no_threads.h"
#include "support/test_support.h"

namespace velkor {
namespace {

CommandContext make_ctx() {
  return {std::make_shared<platform::FakeApp>(), std::make_shared<CaptureState>()};
}

// Turns the callback into a result: for a known name f.get() waits for the responder, while an
// unknown name never calls it, so the not-found text is built here instead.
Result<Json> call(std::string name, Json args) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  bool known = dispatch_command(name, std::move(args), [&p](Result<Json> r) { p.set_value(std::move(r)); }, make_ctx());
  if (!known) return fail(command_not_found_text(name));
  return f.get();
}

// Thread creation is made to fail inside run_without_threads. The name is still taken, and the
// responder gets the thread failure text with the system's error message appended. Without the
// privilege to lower the limit the helper returns nothing and the test is skipped. An empty
// context is enough because the body never runs.
TEST(Dispatch, ACallWhoseThreadCannotBeCreatedIsRejectedAndTheProcessGoesOn) {
  auto outcome = testing::run_without_threads([] {
    std::string answer = "<no answer>";
    bool known = dispatch_command("env_probe", Json::object(),
                                  [&](Result<OrderedJson> r) { answer = r ? "ok" : r.error(); }, CommandContext{});
    return (known ? "" : "unknown ") + answer;
  });
  if (!outcome) GTEST_SKIP() << "needs root to take a user whose thread limit can be lowered";
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->text, thread_failure_text("env_probe", "Resource temporarily unavailable"));
  EXPECT_EQ(thread_failure_text("env_probe", "x"), "命令 env_probe 无法启动: 创建线程失败: x");
}

// Each entry must be found by its own name at its own address, so no two of the 48 entries share a
// name; every name is 8 to 24 bytes long.
TEST(CommandTable, HasTheFortySevenNamesOfEightToTwentyFourBytes) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 48u);
  for (const auto& c : table) {
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 24u);
    EXPECT_EQ(find_command(c.name), &c);
  }
}

// The command surface the front end is written against: each name with its argument keys in the
// order they are read, "?" marking an optional key.
TEST(CommandTable, SignaturesInTableOrder) {
  // Shared by both chat commands: llm_chat adds an optional callId at the end, llm_chat_stream a
  // required one at the front.
  const char* chat = "base:text apiKey:text model:text system:text user:text maxTokens:int timeoutSec:int? "
                     "thinking:json? contentOnly:bool?";
  // Compared as a whole list, so any change in table order, key order, type or optional mark fails
  // the test.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"llm_chat", std::string(chat) + " callId:text?"},
      {"quit_app", ""},
      {"api_login", "account:text password:text"},
      {"api_quota", "token:text"},
      {"preflight", "shop:text"},
      {"clip_stop", ""},
      {"clip_root", ""},
      {"clip_read", "rel:path"},
      {"env_probe", ""},
      {"diag_save", "record:text"},
      {"diag_list", "limit:int?"},
      {"asset_scan", ""},
      {"clip_spawn", "args:paths script:path? envs:paths?"},
      {"clip_write", "rel:path content:text"},
      {"get_capture", "kind:text"},
      {"api_register", "account:text password:text code:text"},
      {"api_get_sync", "token:text"},
      {"api_put_sync", "token:text payload:json?"},
      {"stop_capture", ""},
      {"check_update", ""},
      {"journal_read", "runId:text"},
      {"journal_list", ""},
      {"runtime_stop", ""},
      {"api_send_code", "account:text"},
      {"start_capture", "url:text"},
      {"open_external", "url:text"},
      {"artifact_read", "runId:text name:text"},
      {"updater_check", ""},
      {"report_render", "args:paths"},
      {"asr_transcribe", "audioPath:path"},
      {"journal_append", "runId:text event:text"},
      {"artifact_write", "runId:text name:text content:text"},
      {"clip_list_dirs", "rel:path"},
      {"llm_chat_stream", std::string("callId:text ") + chat},
      {"runtime_install", "skip:texts?"},
      {"updater_install", ""},
      {"fetch_changelog", ""},
      {"scheduler_state", ""},
      {"append_event_log", "event:json"},
      {"fetch_backend_data", "shop:text day:text"},
      {"api_post_transcript", "token:text transcript:text date:text store:text anchor:text source:text"},
      {"feishu_webhook_post", "url:text text:text"},
      {"clip_src_fingerprint", "path:path"},
      {"scheduler_state_save", "state:text"},
      {"start_compass_capture", "url:text"},
      {"start_competitor_capture", "mode:text url:text intervalSecs:uint"},
      {"close_competitor_capture", ""},
      {"llm_abandon", "callId:text"},
  };
  // Short labels for the argument types, as used in the list above.
  auto type_name = [](ArgType t) {
    switch (t) {
      case ArgType::Text: return "text";
      case ArgType::Integer: return "int";
      case ArgType::Unsigned: return "uint";
      case ArgType::Boolean: return "bool";
      case ArgType::Value: return "json";
      case ArgType::TextList: return "texts";
      case ArgType::Path: return "path";
      case ArgType::PathList: return "paths";
    }
    return "?";
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : command_table()) {
    std::string sig;
    for (const auto& a : c.args) {
      if (!sig.empty()) sig += ' ';
      // An optional key gets ? after its type.
      sig += std::string(a.key) + ":" + type_name(a.type) + (a.optional ? "?" : "");
    }
    got.emplace_back(std::string(c.name), sig);
  }
  EXPECT_EQ(got, want);
}

TEST(CommandTable, NamesMatchExactly) {
  struct Case {
    std::string name;
    bool known;
  } cases[] = {
      {"llm_chat", true},        {"llm_chat_stream", true}, {"LLM_CHAT", false},
      {" llm_chat", false},      {"llm_chat ", false},      {"llm_cha", false},
      {"quit_ap", false},        {"close_competitor_captur", false},
      {std::string(25, 'a'), false}, {"close_competitor_capture", true}, {"", false},
  };
  // Matching is exact: no case folding, trimming or prefix match; 25 bytes is one past the longest
  // name, and the empty name is unknown.
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.known) << c.name;
}

TEST(Dispatcher, UnknownNameIsNotTakenAndNamedInTheRejection) {
  bool called = false;
  // An unknown name is refused by the return value alone; the responder is not called, and the
  // caller builds the rejection text.
  EXPECT_FALSE(dispatch_command("no_such_cmd", Json::object(), [&](Result<Json>) { called = true; }, make_ctx()));
  EXPECT_FALSE(called);
  EXPECT_EQ(command_not_found_text("no_such_cmd"), "Command no_such_cmd not found");
}

// A NUL byte would cut a path, a program argument or a name short where the system reads it.
TEST(Dispatcher, NulInsideAPathOrNameIsRefused) {
  // Built with an explicit length because a literal stops at its NUL byte; cut reads as
  // /etc/hostname to anything that stops there.
  const std::string nul("\0", 1);
  const std::string cut = "/etc/hostname" + nul + "x.mp4";
  struct Case {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"clip_src_fingerprint", {{"path", cut}}, "path"},
      {"clip_spawn", {{"args", {"clip", cut}}}, "args"},
      {"clip_spawn", {{"args", {"clip"}}, {"script", "velkor_clip.py" + nul}}, "script"},
      {"clip_spawn", {{"args", {"clip"}}, {"envs", {"VELKOR_X=1" + nul + "2"}}}, "envs"},
      {"report_render", {{"args", {"--out", cut}}}, "args"},
      {"asr_transcribe", {{"audioPath", cut}}, "audioPath"},
      {"clip_write", {{"rel", "a" + nul + "b.json"}, {"content", "x"}}, "rel"},
      {"clip_read", {{"rel", "a" + nul}}, "rel"},
      {"clip_list_dirs", {{"rel", nul}}, "rel"},
  };
  // Single paths, entries of path lists, environment entries and relative names are all refused
  // with the same text naming the key.
  for (const auto& c : cases) {
    auto r = check_args(*find_command(c.command), c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), "invalid args `" + std::string(c.key) + "` for command `" + c.command +
                             "`: invalid value: a NUL byte inside a path or name");
  }
  // texts that are content may hold one
  EXPECT_TRUE(check_args(*find_command("clip_write"), {{"rel", "a.json"}, {"content", "x" + nul}}));
  // The same path without the NUL is accepted, so the refusals above come from the NUL alone.
  EXPECT_TRUE(check_args(*find_command("clip_src_fingerprint"), {{"path", "/etc/hostname"}}));
}

// null counts as present for a required json key and as absent for an optional one. Arguments that
// are not an object have no keys, which fails a required key but passes a command whose keys are
// all optional. i64 refuses 2^64-1 and u64 refuses -1 as invalid values, while a float, a string
// or null is an invalid type. A required u64 given null is a type error, not a missing key.
TEST(Dispatcher, ArgumentChecks) {
  const CommandSpec& event_log = *find_command("append_event_log");
  const CommandSpec& diag = *find_command("diag_list");
  const CommandSpec& competitor = *find_command("start_competitor_capture");
  const CommandSpec& spawn = *find_command("clip_spawn");
  const CommandSpec& chat = *find_command("llm_chat");
  auto comp = [](Json interval) {
    return Json{{"mode", "search"}, {"url", "https://x"}, {"intervalSecs", interval}};
  };
  struct Case {
    const CommandSpec* desc;
    Json args;
    std::string error;  // empty: accepted
  } cases[] = {
      {&event_log, {{"event", nullptr}}, ""},
      {&event_log, Json::object(), "command append_event_log missing required key event"},
      {&event_log, Json::array(), "command append_event_log missing required key event"},
      {&event_log, "text", "command append_event_log missing required key event"},
      {&diag, Json::object(), ""},
      {&diag, {{"limit", nullptr}}, ""},
      {&diag, Json::array(), ""},
      {&diag, {{"limit", 3}}, ""},
      {&diag, {{"limit", -3}}, ""},
      {&diag, {{"limit", 1.5}}, "invalid args `limit` for command `diag_list`: invalid type: floating point `1.5`, expected i64"},
      {&diag, {{"limit", 18446744073709551615ull}}, "invalid args `limit` for command `diag_list`: invalid value: integer `18446744073709551615`, expected i64"},
      {&competitor, comp(15), ""},
      {&competitor, comp(0), ""},
      {&competitor, comp(-1), "invalid args `intervalSecs` for command `start_competitor_capture`: invalid value: integer `-1`, expected u64"},
      {&competitor, comp(15.5), "invalid args `intervalSecs` for command `start_competitor_capture`: invalid type: floating point `15.5`, expected u64"},
      {&competitor, comp("15"), "invalid args `intervalSecs` for command `start_competitor_capture`: invalid type: string \"15\", expected u64"},
      {&competitor, comp(nullptr), "invalid args `intervalSecs` for command `start_competitor_capture`: invalid type: null, expected u64"},
      {&competitor, {{"url", "x"}, {"intervalSecs", 1}}, "command start_competitor_capture missing required key mode"},
      {&spawn, {{"args", {"a", 1}}}, "invalid args `args` for command `clip_spawn`: invalid type: integer `1`, expected a string"},
      {&spawn, {{"args", Json::array()}, {"envs", nullptr}, {"script", nullptr}}, ""},
      {&chat, {{"base", "b"}, {"apiKey", "k"}, {"model", "m"}, {"system", "s"}, {"user", "u"}, {"maxTokens", 1}, {"contentOnly", "yes"}},
       "invalid args `contentOnly` for command `llm_chat`: invalid type: string \"yes\", expected a boolean"},
      // keys are checked in table order: `base` fails before `maxTokens`
      {&chat, {{"maxTokens", "x"}}, "command llm_chat missing required key base"},
  };
  for (const auto& c : cases) {
    auto r = check_args(*c.desc, c.args);
    // An empty expected error means the arguments must be accepted.
    if (c.error.empty()) EXPECT_TRUE(r) << c.desc->name << " " << c.args.dump() << ": " << r.error();
    else {
      ASSERT_FALSE(r) << c.desc->name << " " << c.args.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Dispatcher, AnswersArgumentFailuresThroughTheTask) {
  // A failed argument check still reaches the caller through the responder, after dispatch has
  // taken the name.
  auto r = call("append_event_log", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command append_event_log missing required key event");
}

// A backend whose window calls throw, as a broken one might: `quit_app` reaches has_window
// through its body on the calling thread.
class ThrowingApp final : public platform::App {
 public:
  // thrower runs inside every window call, so each case decides what is thrown.
  explicit ThrowingApp(std::function<void()> thrower) : throw_(std::move(thrower)) {}
  // Runs posted work at once on the calling thread, so a throw from it reaches the command body
  // directly.
  void post_to_ui(std::function<void()> fn) override { fn(); }
  bool on_ui_thread() const override { return true; }
  void emit(std::string_view, const OrderedJson&) override {}
  Result<void> build_window(const platform::WindowSpec&) override { return broken(); }
  // The return is reached only if the thrower returns without throwing.
  bool has_window(std::string_view) override { throw_(); return false; }
  Result<void> show_window(std::string_view) override { return broken(); }
  Result<void> unminimize_window(std::string_view) override { return broken(); }
  Result<void> focus_window(std::string_view) override { return broken(); }
  Result<void> hide_window(std::string_view) override { return broken(); }
  Result<void> close_window(std::string_view) override { return broken(); }
  Result<void> eval(std::string_view, std::string, platform::EvalCallback) override { return broken(); }
  void exit(int) override {}

 private:
  Result<void> broken() { throw_(); return {}; }
  std::function<void()> throw_;
};

TEST(Dispatcher, AnExceptionFromABodyIsAnsweredAsAFailureOnce) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    const char* expected;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("窗口后端坏了"); }, "命令 quit_app 内部错误: 窗口后端坏了"},
      {"anything else", [] { throw 42; }, "命令 quit_app 内部错误"},
  };
  for (const auto& c : cases) {
    std::promise<Result<Json>> answer;
    auto got = answer.get_future();
    // Counts every answer; only the first fills the promise, so a second answer would show up in
    // the count instead of throwing from set_value.
    std::atomic<int> answers = 0;
    CommandContext ctx{std::make_shared<ThrowingApp>(c.thrower), std::make_shared<CaptureState>()};
    ASSERT_TRUE(dispatch_command("quit_app", Json::object(), [&](Result<Json> r) {
      if (answers++ == 0) answer.set_value(std::move(r));
    }, ctx)) << c.what;
    // A bounded wait turns a missing answer into a failure instead of a hang.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.what;
    auto r = got.get();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
    // the answer came once; the same call on the runner's path fails the same way
    EXPECT_EQ(run_command("quit_app", Json::object(), ctx).error(), c.expected) << c.what;
    EXPECT_EQ(answers.load(), 1) << c.what;
  }
}

// Starts `count` calls of `blocking` whose responders hold their task threads until released,
// then times one call of `other`; every blocked call is still held when `other` is answered.
void expect_answered_while_blocked(const char* blocking, int count, const char* other) {
  SCOPED_TRACE(std::string(blocking) + " x" + std::to_string(count) + " then " + other);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int blocked = 0;
  int finished = 0;
  auto ctx = make_ctx();
  // Each responder marks itself blocked and then waits for release, keeping its task thread busy.
  for (int i = 0; i < count; ++i) {
    dispatch_command(blocking, Json::object(), [&](Result<Json>) {
      std::unique_lock lock(mu);
      ++blocked;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      ++finished;
      cv.notify_all();
    }, ctx);
  }
  {
    std::unique_lock lock(mu);
    // Waits until every responder is inside, so all count threads are held before timing starts.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocked == count; }));
  }
  // The wall-clock figure is only a loose guard against a queue behind the blocked calls.
  auto start = std::chrono::steady_clock::now();
  // Empty arguments make both other commands fail their key check, so any answer at all is enough;
  // what matters is that it arrives.
  auto r = call(other, Json::object());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_LT(took, std::chrono::seconds(30));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(blocked, count);
    // Release is still false, so the answer came while every blocked responder was still held.
    EXPECT_FALSE(release);
    release = true;
  }
  cv.notify_all();
  // the tasks use this function's locals: let them finish before they go out of scope
  std::unique_lock lock(mu);
  // Waits for each responder to leave before mu, cv and the counters go out of scope.
  cv.wait(lock, [&] { return finished == count; });
}

TEST(Dispatcher, LongCallsDoNotDelayAShortOne) {
  // Twenty long calls (each on a thread of its own) are held; a short call is still answered.
  expect_answered_while_blocked("llm_chat_stream", 20, "append_event_log");
}

TEST(Dispatcher, ABusyPoolDoesNotDelayALongCall) {
  // Every worker of the pool is held by a short call; a long call still starts at once.
  expect_answered_while_blocked("append_event_log", static_cast<int>(kShortTaskWorkers), "llm_chat");
}

TEST(Dispatcher, ShortCallsRunOnTheFixedPool) {
  // Many short calls at once run on no more threads than the pool has, and all are answered.
  constexpr int kCalls = 200;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  int answered = 0;
  auto ctx = make_ctx();
  for (int i = 0; i < kCalls; ++i) {
    // Each dispatch returns at once; answers arrive on other threads and are recorded under mu.
    ASSERT_TRUE(dispatch_command("get_capture", Json{{"kind", "transcript"}}, [&](Result<Json> r) {
      std::lock_guard lock(mu);
      EXPECT_TRUE(r.has_value());
      threads.insert(std::this_thread::get_id());
      ++answered;
      cv.notify_all();
    }, ctx));
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered == kCalls; }));
  // 200 calls on at most kShortTaskWorkers distinct threads shows threads are reused rather than
  // made per call.
  EXPECT_LE(threads.size(), kShortTaskWorkers);
  // No answer ran on the test's own thread, so dispatch does not run a short call inline.
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace velkor
