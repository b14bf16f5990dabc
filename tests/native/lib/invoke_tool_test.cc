// The headless command runner, run as a process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "capture/capture_test_support.h"
#include "core/fs.h"
#include "core/json.h"
#include "support/fake_http_server.h"
#include "support/test_support.h"

namespace {

struct Run {
  int code;
  std::string out;
};

Run run(const std::string& cmd) {
  std::string full = cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

const std::string kTool = std::string(VELKOR_BINARY_DIR) + "/velkor-invoke";

TEST(InvokeTool, OneCommandFromArguments) {
  auto unknown = run(kTool + " no_such_cmd '{}'");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "Command no_such_cmd not found\n");
  auto missing = run(kTool + " append_event_log '{}'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "command append_event_log missing required key event\n");
}

TEST(InvokeTool, LinesFromStandardInput) {
  auto r = run("printf '%s\\n' '{\"cmd\":\"no_such_cmd\",\"args\":{}}' 'not json' "
               "'{\"cmd\":\"diag_list\",\"args\":{\"limit\":1.5}}' | " + kTool);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\"err\":\"Command no_such_cmd not found\"}\n"
            "{\"err\":\"expected a line {\\\"cmd\\\": NAME, \\\"args\\\": {...}}\"}\n"
            "{\"err\":\"invalid args `limit` for command `diag_list`: invalid type: floating point `1.5`, expected i64\"}\n");
}

// The runner in line mode, driven a line at a time: what it prints is read line by line, with a
// generous limit for each.
class LineRunner {
 public:
  explicit LineRunner(const std::string& data_home) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::unsetenv("http_proxy"), ::unsetenv("HTTP_PROXY");
      ::execl(kTool.c_str(), kTool.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]), ::close(out[1]);
    to_ = in[1], from_ = out[0];
  }
  ~LineRunner() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line without its newline, or "(no line)" when none came within the limit.
  std::string line() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (buffer_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "(no line)";
      std::array<char, 4096> chunk;
      ssize_t n = ::read(from_, chunk.data(), chunk.size());
      if (n <= 0) return "(no line)";
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    auto at = buffer_.find('\n');
    std::string line = buffer_.substr(0, at);
    buffer_.erase(0, at + 1);
    return line;
  }
  // Ends the input; returns the exit code and what was printed after the last line read.
  std::pair<int, std::string> finish() {
    ::close(to_);
    to_ = -1;
    std::array<char, 4096> chunk;
    while (ssize_t n = ::read(from_, chunk.data(), chunk.size())) {
      if (n < 0) break;
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, buffer_};
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

TEST(InvokeTool, LineModeAnswersInOrderWithEventsAndKeepsStateAcrossLines) {
  velkor::TempDir data;
  // a streamed chat reply of three pieces: each is an event line before the call's answer
  velkor::testing::FakeHttpServer chat([](const velkor::testing::RecordedRequest&, velkor::testing::FakeConnection& c) {
    c.write_head(200, {{"Content-Type", "text/event-stream"}});
    c.write(R"(data: {"choices":[{"delta":{"reasoning_content":"想"},"index":0}]})" "\n"
            R"(data: {"choices":[{"delta":{"content":"一"},"index":0}]})" "\n"
            R"(data: {"choices":[{"delta":{"content":"二"},"index":0}]})" "\n"
            "data: [DONE]\n");
  });
  LineRunner runner(data.path().string());
  runner.send(R"({"cmd":"llm_chat_stream","args":{"callId":"c1","base":")" + chat.base() +
              R"(","apiKey":"sk","model":"m","system":"S","user":"U","maxTokens":10}})");
  EXPECT_EQ(runner.line(), R"({"event":"llm-delta","payload":{"callId":"c1","kind":"reasoning","delta":"想"}})");
  EXPECT_EQ(runner.line(), R"({"event":"llm-delta","payload":{"callId":"c1","kind":"content","delta":"一"}})");
  EXPECT_EQ(runner.line(), R"({"event":"llm-delta","payload":{"callId":"c1","kind":"content","delta":"二"}})");
  EXPECT_EQ(runner.line(), R"({"ok":"一二"})");

  // a capture started on one line keeps its port and slots for the lines after it
  runner.send(R"({"cmd":"start_capture","args":{"url":"https://live.example.com/review"}})");
  std::string started = runner.line();
  ASSERT_TRUE(started.starts_with(R"({"ok":)")) << started;
  auto port = static_cast<std::uint16_t>(std::stoi(started.substr(6)));
  EXPECT_EQ(velkor::testing::post_capture(port, R"({"text":"逐字稿"})").status, 200);
  runner.send(R"({"cmd":"get_capture","args":{"kind":"transcript"}})");
  EXPECT_EQ(runner.line(), R"({"ok":{"text":"逐字稿"}})");
  runner.send(R"({"cmd":"get_capture","args":{"kind":"transcript"}})");
  EXPECT_EQ(runner.line(), R"({"ok":null})");
  runner.send(R"({"cmd":"get_capture","args":{"kind":"nothing"}})");
  EXPECT_EQ(runner.line(),
            R"({"err":"未知的捕获类型: nothing（应为 transcript / backend / competitor_rooms / competitor_samples）"})");
  runner.send(R"({"cmd":"stop_capture"})");
  EXPECT_EQ(runner.line(), R"({"ok":null})");
  auto [code, rest] = runner.finish();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rest, "");
}

// What a shell command prints, without its last line break; empty when it fails.
std::string output_of(const std::string& cmd) {
  auto r = run(cmd);
  if (r.code != 0) return "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The per-user runtime folder with ffmpeg and the speech model but no interpreter of its own, and
// a system interpreter with the speech package (the stand-in of the sidecar tests): a transcription
// started through clip_spawn finds both in that folder, with neither on PATH.
TEST(InvokeTool, TranscriptionWithAPerUserRuntimeWithoutItsOwnInterpreter) {
  // the interpreter the sidecar starts without a runtime of its own
  std::string python = output_of("/usr/bin/python3 -c 'import numpy; print(1)'");
  std::string ffmpeg = output_of("command -v ffmpeg");
  if (python.empty() || ffmpeg.empty()) GTEST_SKIP() << "needs /usr/bin/python3 with numpy, and ffmpeg";
  velkor::TempDir tmp;
  namespace fs = std::filesystem;
  fs::path rt = tmp.path() / "data" / "team.velkor.client" / "runtime";
  fs::create_directories(rt / "ffmpeg" / "bin");
  fs::create_symlink(ffmpeg, rt / "ffmpeg" / "bin" / "ffmpeg");
  fs::path model = rt / "models" / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
  fs::create_directories(model);
  ASSERT_TRUE(velkor::write_file(model / "model.int8.onnx", "stand-in"));
  ASSERT_TRUE(velkor::write_file(model / "tokens.txt", "stand-in"));
  fs::path clip = tmp.path() / "clip";
  fs::create_directories(clip);
  ASSERT_TRUE(velkor::write_file(clip / "_glossary.json", "[]"));
  fs::path src = tmp.path() / "speech.wav";
  ASSERT_EQ(run(ffmpeg + " -loglevel error -f lavfi -i "
                "'aevalsrc=if(between(t\\,0\\,0.8)+between(t\\,1.5\\,2.5)\\,0.5*sin(2*PI*440*t)\\,0):s=16000:d=3' " +
                src.string()).code,
            0);
  fs::create_directories(tmp.path() / "empty-path");

  velkor::EnvGuard config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  velkor::EnvGuard path{"PATH", (tmp.path() / "empty-path").string()};
  velkor::EnvGuard py{"VELKOR_CLIP_PYTHON", std::nullopt};
  velkor::EnvGuard stand_in{"PYTHONPATH", std::string(VELKOR_SOURCE_DIR) + "/tests/sidecar/stand_in"};
  velkor::EnvGuard ffmpeg_env{"VELKOR_FFMPEG", std::nullopt};
  velkor::EnvGuard models_env{"VELKOR_MODELS_DIR", std::nullopt};
  LineRunner runner((tmp.path() / "data").string());
  runner.send(velkor::dump(velkor::OrderedJson{
      {"cmd", "clip_spawn"},
      {"args", {{"args", {"transcribe", "--src", src.string(), "--engine", "sensevoice", "--glossary",
                          (clip / "_glossary.json").string()}}}}}));
  std::string started = runner.line();
  ASSERT_TRUE(started.starts_with(R"({"ok":)")) << started;
  velkor::Json done;
  std::string exit;
  for (int i = 0; i < 200 && exit.empty(); i++) {
    std::string line = runner.line();
    ASSERT_NE(line, "(no line)");
    auto event = velkor::Json::parse(line);
    if (event.value("event", "") != "clip-log") continue;
    auto record = velkor::Json::parse(event["payload"][2].get<std::string>());
    if (record["t"] == "done") done = record["result"];
    if (record["t"] == "error") ADD_FAILURE() << record["msg"];
    if (record["t"] == "exit") exit = event["payload"][2].get<std::string>();
  }
  EXPECT_EQ(exit, R"({"t":"exit","code":0})");
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["via"], "sherpa-onnx");
  ASSERT_EQ(done["segments"].size(), 2u);
  EXPECT_EQ(done["segments"][0]["text"], "克罗植实测第1句");
  runner.finish();
}

// One command from the arguments that starts a sidecar script: the script ends with the runner, as
// it does when the application quits, and is not left running after the runner has returned.
TEST(InvokeTool, OneCommandEndsTheSidecarScriptItStartedWhenItExits) {
  velkor::TempDir tmp;
  namespace fs = std::filesystem;
  // a stand-in interpreter that runs for a long while (its process is the script's)
  const fs::path python = tmp.path() / "python";
  ASSERT_TRUE(velkor::write_file(python, "#!/bin/sh\nexec /bin/sleep 300\n"));
  fs::permissions(python, fs::perms::owner_all, fs::perm_options::add);
  // standard error to a file: the script inherits it, and the output read here must end with the runner
  const std::string cmd = "XDG_DATA_HOME='" + (tmp.path() / "data").string() + "' VELKOR_CLIP_PYTHON='" +
                          python.string() + "' " + kTool + " clip_spawn '{\"args\":[]}' 2>'" +
                          (tmp.path() / "err").string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 256> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  const pid_t script = static_cast<pid_t>(std::stol(out));
  ASSERT_GT(script, 0);
  if (!velkor::wait_process_ended(script, std::chrono::seconds(20))) {
    ADD_FAILURE() << "the script runs on after the runner returned";
    ::kill(-script, SIGKILL);
  }
}

}  // namespace
