// JSON from outside nested far too deep: command arguments through the runner, replies of the
// local assistant, the service host and a chat endpoint on loopback, and record files read back.
// Each is refused with a failure text (or skipped, for files), and the process goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/assistant_client.h"
#include "core/json.h"
#include "records/records_support.h"
#include "runtime/installer.h"
#include "services/api_client.h"
#include "services/llm_client.h"
#include "support/fake_http_server.h"
#include "updater/feeds.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::CannedReplyServer;

// Opens depth arrays and closes them again: nested(3) is "[[[]]]", whose third bracket stands at
// depth 3 and column 3.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 600 is just past the limit of 512 and 300000 is far past it; the same column for both shows that
// reading stops at the first bracket too many.
const std::vector<std::size_t> kDeep = {600, 300000};

// The column is 1-based and points at the first bracket past the limit.
std::string too_deep_at(std::size_t column) {
  return std::string(kJsonTooDeepText) + " at line 1 column " + std::to_string(column);
}

// Depth 512 is accepted and 513 refused. In the object case {"a": and a space take 6 columns, with
// the brace at depth 1. Bracket k then sits at column 6 + k and depth k + 1, so depth 513 comes at
// column 518.
TEST(DeepJson, TheParsersStopAtTheLimit) {
  EXPECT_TRUE(parse_json(nested(512)));
  EXPECT_TRUE(parse_ordered_json(nested(512)));
  EXPECT_EQ(parse_json(nested(513)).error(), too_deep_at(513));
  EXPECT_EQ(parse_json("{\"a\": " + nested(600) + "}").error(), too_deep_at(518));
  // brackets inside strings are text
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"{\"]"));
  for (std::size_t depth : kDeep) {
    std::string text = nested(depth);
    EXPECT_EQ(parse_json(text).error(), too_deep_at(513));
    EXPECT_EQ(parse_ordered_json(text).error(), too_deep_at(513));
    EXPECT_EQ(parse_json_lenient(text).error(), too_deep_at(513));
    EXPECT_EQ(parse_json_watched(text, [](int, Json::parse_event_t, Json&) { return true; }).error(),
              too_deep_at(513));
  }
  // an ordinary fault still gets the reader's own description
  EXPECT_EQ(parse_json("[1,").error(), "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 3");
}

struct Run {
  int code;
  std::string out;
};

// Feeds the input to the runner on standard input; 2>&1 folds errors into the captured text, and
// pclose waits for the process so its exit status is known.
Run run_tool(const std::string& env, const std::string& input) {
  TempDir dir;
  fs::path in = dir.path() / "in.jsonl";
  std::ofstream(in) << input;
  std::string cmd = env + " " + VELKOR_BINARY_DIR + "/velkor-invoke < " + in.string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 65536> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

// One JSON answer per output line, in the order of the input lines.
std::vector<Json> lines_of(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// args_text goes in unchanged, so it can carry a value nested past the limit.
std::string line(std::string_view cmd, const std::string& args_text) {
  return "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + args_text + "}\n";
}

TEST(DeepJson, CommandsThroughTheRunnerFailAndTheRunnerGoesOn) {
  DataHome home;
  CannedReplyServer chat;
  for (std::size_t depth : kDeep) {
    std::string deep = nested(depth);
    // As a JSON string the brackets keep the request line shallow, so these cases pass the
    // runner's reading and fail only where the command parses the string, with the command's own
    // prefix.
    std::string deep_text = dump(Json(deep));  // the deep value as a JSON string
    // {"choices": takes 11 columns with its brace at depth 1, so bracket 512 reaches depth 513 at
    // column 523, as the last case expects.
    chat.reply(200, "{\"choices\":" + deep + "}");
    // Left open so each case can add keys and close it.
    const std::string chat_args = "{\"base\":\"" + chat.base() + "\",\"apiKey\":\"k\",\"model\":\"m\",\"system\":\"s\","
                                  "\"user\":\"u\",\"maxTokens\":5";
    struct Case {
      std::string input;
      std::string failure_start;
    };
    // A deep value written as JSON makes the whole line unreadable, so the runner answers with
    // this prefix before choosing a command.
    const std::string bad_line = "invalid JSON line: " + std::string(kJsonTooDeepText);
    std::vector<Case> cases = {
        {line("append_event_log", "{\"event\":" + deep + "}"), bad_line},
        {line("api_put_sync", "{\"token\":\"t\",\"payload\":" + deep + "}"), bad_line},
        {line("llm_chat", chat_args + ",\"thinking\":" + deep + "}"), bad_line},
        {line("clip_root", "{\"unused\":" + deep + "}"), bad_line},
        {line("journal_append", "{\"runId\":\"r1\",\"event\":" + deep_text + "}"),
         "事件必须是合法 JSON: " + too_deep_at(513)},
        {line("diag_save", "{\"record\":" + deep_text + "}"), "诊断档案不是合法 JSON: " + too_deep_at(513)},
        {line("scheduler_state_save", "{\"state\":" + deep_text + "}"),
         "定时任务状态不是合法 JSON: " + too_deep_at(513)},
        {line("llm_chat", chat_args + "}"), "接口响应解析失败: " + too_deep_at(523)},
    };
    std::string input;
    // One process reads every line, so each later answer shows it survived the earlier ones.
    for (const auto& c : cases) input += c.input;
    // An empty list here shows the refused journal_append wrote nothing for r1.
    input += line("journal_read", "{\"runId\":\"r1\"}");
    auto run = run_tool("XDG_DATA_HOME=" + home.tmp().string() + "/xdg", input);
    ASSERT_EQ(run.code, 0) << run.out.substr(0, 2000);
    auto answers = lines_of(run.out);
    ASSERT_EQ(answers.size(), cases.size() + 1) << run.out.substr(0, 2000);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_TRUE(answers[i].contains("err")) << depth << " " << i << " " << dump(answers[i]).substr(0, 300);
      EXPECT_TRUE(answers[i]["err"].get<std::string>().starts_with(cases[i].failure_start))
          << depth << " " << i << " " << answers[i]["err"].get<std::string>().substr(0, 300);
    }
    EXPECT_EQ(answers.back(), (Json{{"ok", Json::array()}}));
  }
}

TEST(DeepJson, RepliesOfTheAssistantTheServiceAndTheFeedsFail) {
  CannedReplyServer server;
  for (std::size_t depth : kDeep) {
    server.reply(200, nested(depth));
    assistant::AssistantEndpoint assistant{server.base(), 2000ms};
    EXPECT_TRUE(assistant::preflight("s", assistant).error().starts_with("体检响应解析失败: " + too_deep_at(513)));
    // This call reports its own fixed failure text, not the reader's description.
    EXPECT_EQ(assistant::fetch_backend_data("s", "2024-05-01", assistant).error(), "本机助手：fetch_failed: 取数没成功");
    std::string api = server.url("/api");
    EXPECT_TRUE(services::api_get_sync(api, "t").error().find(too_deep_at(513)) != std::string::npos);
    EXPECT_TRUE(services::api_quota(api, "t").error().find(too_deep_at(513)) != std::string::npos);
    // The feeds fall back to an empty changelog and to no update.
    EXPECT_EQ(updater::fetch_changelog(server.url("/CHANGELOG.json"), 2000ms).value(), OrderedJson::array());
    EXPECT_EQ(updater::check_update(server.url("/version.json"), "1.0.0", "https://x/")["has_update"], false);
    EXPECT_EQ(installer::parse_manifest(nested(depth)).error(), installer::kDecodeBodyText);

    // a streamed reply whose piece is nested too deep carries no text
    server.reply(200, "data: {\"choices\":[{\"delta\":{\"content\":" + nested(depth) + "}}]}\n\ndata: [DONE]\n\n");
    services::ChatArgs args{.base = server.base(), .api_key = "k", .model = "m", .system = "s", .user = "u", .max_tokens = 5};
    auto streamed = services::llm_chat_stream(args, [](services::DeltaKind, std::string_view) -> Result<void> { return {}; });
    // Passes if the stream fails or ends with no text; only text taken from the deep piece fails
    // it.
    EXPECT_FALSE(streamed && !streamed->empty());
  }
}

TEST(DeepJson, RecordFilesNestedTooDeepAreSkippedOrDamaged) {
  DataHome home;
  // Four lines: a run_start with a deep value, a good run_start, a bare array 300000 deep and a
  // good step; only the good two are read.
  put(home.root() / "journal" / "r1.jsonl",
      "{\"type\":\"run_start\",\"deep\":" + nested(600) + "}\n{\"type\":\"run_start\",\"sessionKey\":\"A场\"}\n" +
          nested(300000) + "\n{\"type\":\"step\"}\n");
  put(home.root() / "artifacts" / "r1" / "report.txt", "报告");
  EXPECT_EQ(call("journal_read", {{"runId", "r1"}}).value(),
            Json::parse(R"([{"type":"run_start","sessionKey":"A场"},{"type":"step"}])"));
  auto listed = call("journal_list").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["events"], 2);
  EXPECT_EQ(listed[0]["last_type"], "step");
  auto items = call("asset_scan").value();
  ASSERT_EQ(items.size(), 1u);
  // The title takes its session key from the surviving run_start.
  EXPECT_EQ(items[0]["title"], "A场 · 复盘报告");

  // A too deep state file is reported as a state_corrupt incident inside the returned state text,
  // not as a failed call.
  put(home.root() / "scheduler.json", "{\"jobs\":" + nested(300000) + "}");
  auto state = call("scheduler_state").value();
  EXPECT_EQ(Json::parse(state.get<std::string>())["incidents"][0]["kind"], "state_corrupt");
}

}  // namespace
}  // namespace velkor
