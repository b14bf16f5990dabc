/*
 * Tests starting, stopping and reporting on Python sidecar scripts, with shell scripts standing in
 * for them. The `Sidecar` fixture points VELKOR_CLIP_PYTHON at a fake interpreter that checks its
 * arguments and runs the script with /bin/sh. It also collects the app's "clip-log" events, each
 * an array of pid string, generation and line. Tests spawn through `clip_spawn_run`, then poll
 * those events for the exit record the runner appends last. They check line splitting and cutting,
 * arguments and environment, script-name and entry refusals, the single run slot, `clip_stop_run`,
 * quitting and signals. `Report` adds a script that echoes two files and exits with a given code,
 * to test `render_report`.
 */
#include "sidecar/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "capture/capture_state.h"
#include "core/fs.h"
#include "lib/shell_hooks.h"
#include "platform/fake/fake_app.h"
#include "runtime/env_probe.h"
#include "sidecar/report.h"
#include "support/test_support.h"

namespace velkor {
namespace {

// With `exec`, owner read, write and execute are added, so the fake interpreter and fake ffmpeg
// can be run.
void put(const fs::path& p, std::string_view text, bool exec = false) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, text));
  if (exec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// A temporary resource folder with shell scripts under clip/ and a fake interpreter that insists
// on "-u" and an absolute script path, then runs the script with /bin/sh.
struct Sidecar {
  TempDir tmp;
  fs::path res = tmp.path() / "res";
  fs::path fakepy = tmp.path() / "fakepy";
  EnvGuard data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  // Every spawn goes through the fake interpreter unless a test sets its own guard for the same
  // variable.
  EnvGuard py{"VELKOR_CLIP_PYTHON", fakepy.string()};
  // The runtime folder sits under the same data folder that XDG_DATA_HOME points at.
  Places places{res, tmp.path() / "data" / "team.velkor.client" / "runtime"};
  std::shared_ptr<platform::FakeApp> app = std::make_shared<platform::FakeApp>();

  // The clip-log payloads as they arrive (kept here so that wait conditions never call back into
  // the app while it waits).
  std::mutex mu;
  std::vector<Json> seen;

  Sidecar() {
    // Only "clip-log" events are kept; others are ignored.
    app->set_event_listener([this](const platform::FakeApp::Event& e) {
      if (e.name != "clip-log") return;
      std::lock_guard lock(mu);
      seen.push_back(e.payload);
    });
    // A wrong call shows in the exit record: code 90 when the first argument is not "-u", 91 when
    // the script path is not absolute. "shift" drops "-u", so sh receives the script path and its
    // arguments.
    put(fakepy,
        "#!/bin/sh\n"
        "[ \"$1\" = -u ] || exit 90\n"
        "case \"$2\" in /*) ;; *) exit 91 ;; esac\n"
        "shift\n"
        "exec /bin/sh \"$@\"\n",
        true);
  }
  // Scripts go under res/clip, the folder the runner takes script names from.
  void script(const std::string& name, const std::string& body) { put(res / "clip" / name, body); }

  Result<std::int64_t> spawn(std::vector<std::string> args = {}, std::optional<std::string> script = std::nullopt,
                             std::vector<std::string> envs = {}) {
    // A null script name leaves the choice to the runner; `run_through` writes velkor_clip.py for
    // that case.
    return clip_spawn_run(app, {std::move(args), std::move(script), std::move(envs)}, places);
  }

  // The clip-log payloads of one run, in order.
  std::vector<Json> payloads(std::int64_t pid) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& p : seen)
      if (p.at(0) == std::to_string(pid)) out.push_back(p);
    return out;
  }
  std::vector<std::string> lines(std::int64_t pid) {
    std::vector<std::string> out;
    for (const auto& p : payloads(pid)) out.push_back(p.at(2).get<std::string>());
    return out;
  }
  bool exited(std::int64_t pid) {
    auto l = lines(pid);
    // Only the runner's own record starts this way, since a printed exit record arrives wrapped as
    // a log line.
    return !l.empty() && l.back().rfind("{\"t\":\"exit\"", 0) == 0;
  }
  // Waits for the run's exit record and answers it.
  std::string wait_exit(std::int64_t pid) {
    // On timeout the expectation fails, but the last line is still returned so the comparison
    // shows what arrived.
    EXPECT_TRUE(app->wait_for([&] { return exited(pid); }, std::chrono::seconds(30)));
    auto l = lines(pid);
    return l.empty() ? "" : l.back();
  }
  bool wait_line(std::int64_t pid, std::string_view prefix) {
    return app->wait_for([&] {
      for (const auto& l : lines(pid))
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Runs a script that ends at once and answers its exit record.
  std::string run_through(std::optional<std::string> name = std::nullopt) {
    // The default script is only written when absent, so a test's own body is kept.
    if (!fs::exists(res / "clip" / name.value_or("velkor_clip.py"))) script(name.value_or("velkor_clip.py"), "exit 0\n");
    auto pid = spawn({}, name);
    if (!pid) return pid.error();
    return wait_exit(*pid);
  }
};

// Trailing CR LF is trimmed and a whitespace-only line is dropped. Each invalid byte becomes
// U+FFFD. A last line without a newline still arrives, before the exit record carrying code 3.
TEST(SidecarRun, OutputLinesBecomeClipLogEventsThenTheExitRecord) {
  Sidecar s;
  s.script("velkor_clip.py",
           "printf '{\"t\":\"log\",\"msg\":\"a\"}\\r\\n   \\n\\377\\376B\\n'\n"
           "printf 'last'\n"
           "exit 3\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":3})");
  EXPECT_EQ(s.lines(*pid), (std::vector<std::string>{R"({"t":"log","msg":"a"})", "\uFFFD\uFFFDB", "last",
                                                     R"({"t":"exit","code":3})"}));
  for (const auto& p : s.payloads(*pid)) {
    ASSERT_TRUE(p.is_array());
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(p[1].is_string());
    // Every payload of one run carries the same generation string.
    EXPECT_EQ(p[1], s.payloads(*pid)[0][1]);
  }
}

TEST(SidecarRun, LinesLongerThanAReadBlockArriveWhole) {
  Sidecar s;
  // 100,000 bytes in one line (many 8 KiB reads, the CR and LF in a later block), then a short
  // line that shares a block with the long line's end.
  s.script("velkor_clip.py", "head -c 100000 /dev/zero | tr '\\000' x\nprintf '\\r\\nnext\\n'\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":0})");
  // The CR is trimmed even though it arrives in a later read than the text before it.
  EXPECT_EQ(s.lines(*pid), (std::vector<std::string>{std::string(100000, 'x'), "next", R"({"t":"exit","code":0})"}));
}

TEST(SidecarRun, LinesPastAMebibyteAreCutAndTold) {
  Sidecar s;
  // a line 10 bytes past the limit; a line whose three-byte character straddles the limit
  s.script("velkor_clip.py",
           "head -c 1048586 /dev/zero | tr '\\000' x\nprintf '\\nnext\\n'\n"
           "head -c 1048575 /dev/zero | tr '\\000' y\nprintf '\\345\\245\\275tail\\n'\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":0})");
  // The first line is cut at `kMaxLineBytes` (1048576) and the rest up to its newline is
  // discarded. The second has 1048575 'y's, so the three-byte character would straddle the limit.
  // The cut then falls before the character, and "tail" goes too.
  EXPECT_EQ(s.lines(*pid), (std::vector<std::string>{std::string(kMaxLineBytes, 'x') + std::string(kCutLineNote), "next",
                                                     std::string(kMaxLineBytes - 1, 'y') + std::string(kCutLineNote),
                                                     R"({"t":"exit","code":0})"}));
}

// Any line that parses as an exit record, whatever its key order, escapes or stray surrogate,
// comes back wrapped as `{"t":"log","msg":...}`. So only the runner's record ends the run, while
// `{"t":"exited"}` passes unchanged.
TEST(SidecarRun, APrintedExitRecordIsALogLineAndTheRunnerClosesTheRun) {
  Sidecar s;
  s.script("velkor_clip.py",
           "printf '%s\\n' '{\"t\":\"exit\",\"code\":0}' '{\"code\":0,\"t\":\"exit\"}' '{\"t\":\"\\u0065xit\",\"code\":0}'"
           " '{\"t\":\"exit\",\"code\":0,\"x\":\"\\ud800\"}' '{\"t\":\"exited\"}'\n"
           "exit 4\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  // Waits for all six lines: five printed plus the runner's record.
  ASSERT_TRUE(s.app->wait_for([&] { return s.lines(*pid).size() == 6; }, std::chrono::seconds(30)));
  // `OrderedJson` keeps "t" before "msg", matching the runner's wrapping byte for byte.
  auto log = [](std::string_view line) { return dump(OrderedJson{{"t", "log"}, {"msg", line}}); };
  EXPECT_EQ(s.lines(*pid), (std::vector<std::string>{log(R"({"t":"exit","code":0})"), log(R"({"code":0,"t":"exit"})"),
                                                     log(R"({"t":"\u0065xit","code":0})"),
                                                     log(R"({"t":"exit","code":0,"x":"\ud800"})"), R"({"t":"exited"})",
                                                     R"({"t":"exit","code":4})"}));
}

TEST(SidecarRun, ArgumentsEnvironmentAndScriptPath) {
  Sidecar s;
  s.script("velkor_studio.py",
           "echo \"script:$0\"\n"
           "for a in \"$@\"; do echo \"arg:$a\"; done\n"
           "echo \"enc:$PYTHONIOENCODING\"\n"
           "echo \"a:$VELKOR_A b:$VELKOR_B c:[$VELKOR_C]\"\n");
  // "x y" must stay one argument, a value may itself hold '=', and an empty value is allowed.
  auto pid = s.spawn({"render", "--batch", "x y"}, "velkor_studio.py", {"VELKOR_A=1", "VELKOR_B=x=y", "VELKOR_C="});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":0})");
  // $0 is the absolute script path under res/clip, and PYTHONIOENCODING is set to utf-8:replace.
  EXPECT_EQ(s.lines(*pid), (std::vector<std::string>{"script:" + (s.res / "clip/velkor_studio.py").string(),
                                                     "arg:render", "arg:--batch", "arg:x y", "enc:utf-8:replace",
                                                     "a:1 b:x=y c:[]", R"({"t":"exit","code":0})"}));
}

TEST(SidecarRun, TheRuntimeSuppliesFfmpegAndModelsOverTheCallersEntries) {
  Sidecar s;
  s.script("velkor_clip.py", "echo \"$VELKOR_FFMPEG|$VELKOR_MODELS_DIR\"\n");
  std::vector<std::string> envs{"VELKOR_FFMPEG=/caller/ffmpeg", "VELKOR_MODELS_DIR=/caller/models"};
  auto first = s.spawn({}, std::nullopt, envs);
  ASSERT_TRUE(first);
  s.wait_exit(*first);
  // With nothing in the runtime folder, the caller's entries pass through unchanged.
  EXPECT_EQ(s.lines(*first).at(0), "/caller/ffmpeg|/caller/models");

  const fs::path& rt = s.places.runtime_dir;
  put(runtime_python(rt), "");
  put(runtime_ffmpeg(rt), "#!/bin/sh\n", true);
  fs::create_directories(runtime_models(rt) / kModelFolderName);
  // With an interpreter, ffmpeg and the model folder in the runtime folder, the runtime's paths
  // replace the caller's entries.
  auto second = s.spawn({}, std::nullopt, envs);
  ASSERT_TRUE(second);
  s.wait_exit(*second);
  EXPECT_EQ(s.lines(*second).at(0), runtime_ffmpeg(rt).string() + "|" + runtime_models(rt).string());
}

// The per-user runtime folder holds ffmpeg and the speech model but no interpreter of its own (a
// system Python with the packages from pip runs the scripts): the script is given what the probe
// reports from that folder.
TEST(SidecarRun, APerUserRuntimeWithoutItsOwnInterpreterSuppliesWhatTheProbeFound) {
  Sidecar s;
  EnvGuard config{"XDG_CONFIG_HOME", (s.tmp.path() / "config").string()};
  s.script("velkor_clip.py", "echo \"$VELKOR_FFMPEG|$VELKOR_MODELS_DIR\"\n");
  const fs::path& rt = s.places.runtime_dir;
  put(runtime_ffmpeg(rt), "#!/bin/sh\n", true);
  put(runtime_models(rt) / kModelFolderName / "model.int8.onnx", "");
  put(runtime_models(rt) / kModelFolderName / "tokens.txt", "");
  // Without its own interpreter the folder is no runtime root, yet the probe still looks there.
  ASSERT_EQ(runtime_root(s.places), std::nullopt);
  EXPECT_EQ(probe_root(s.places), rt);
  Json report = probe_runtime(s.places, std::chrono::milliseconds(1));
  EXPECT_EQ(report["components"]["ffmpeg"]["source"], "runtime");
  EXPECT_EQ(report["components"]["model"]["source"], "runtime");

  auto pid = s.spawn({}, std::nullopt, {"VELKOR_FFMPEG=/caller/ffmpeg"});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":0})");
  // The caller's VELKOR_FFMPEG is overridden by the path the probe reported.
  EXPECT_EQ(s.lines(*pid).at(0), report["components"]["ffmpeg"]["path"].get<std::string>() + "|" +
                                     runtime_models(rt).string());

  // without ffmpeg in the folder the probe reports the older clip application's, and so it is given
  fs::remove(runtime_ffmpeg(rt));
  put(marlune_ffmpeg(), "#!/bin/sh\n", true);
  report = probe_runtime(s.places, std::chrono::milliseconds(1));
  EXPECT_EQ(report["components"]["ffmpeg"]["source"], "marlune");
  EXPECT_EQ(report["components"]["ffmpeg"]["path"], marlune_ffmpeg().string());
  auto again = s.spawn();
  ASSERT_TRUE(again) << again.error();
  s.wait_exit(*again);
  // ffmpeg now comes from the older application, while the models still come from the runtime
  // folder.
  EXPECT_EQ(s.lines(*again).at(0), marlune_ffmpeg().string() + "|" + runtime_models(rt).string());
}

TEST(SidecarRun, ScriptNames) {
  Sidecar s;
  // ".py" with an empty stem is accepted. Dots in the stem, separators, '-', non-ASCII, spaces and
  // other extensions are refused.
  for (std::string name : {"velkor_studio.py", ".py"}) EXPECT_EQ(s.run_through(name), R"({"t":"exit","code":0})") << name;
  for (std::string name : {"..py", "a..b.py", "a/b.py", "a\\b.py", "my-script.py", "\xC3\xA9.py", "py", "x.sh",
                           "x.py.txt", "x y.py", ""}) {
    auto r = s.spawn({}, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kBadScriptNameText) << name;
  }
  EXPECT_EQ(s.run_through(), R"({"t":"exit","code":0})") << "every refusal gave the slot back";
}

TEST(SidecarRun, EnvironmentEntries) {
  Sidecar s;
  for (std::string entry : {"VELKOR_NOEQ", "velkor_a=1", "OTHER=1", "VELKO=1", "VELKOR_A=1\n", "VELKOR_A=\tx",
                            "VELKOR_A=\x7f", "VELKOR_A=\xC2\x85", "VELKOR_A\x01=1"}) {
    // A valid entry beside the bad one does not help: one bad entry refuses the whole start.
    auto r = s.spawn({}, std::nullopt, {"VELKOR_OK=1", entry});
    ASSERT_FALSE(r) << entry;
    EXPECT_EQ(r.error(), kBadEnvEntryText) << entry;
  }
  // U+00A0 is not a control character, so a value holding it is accepted.
  EXPECT_TRUE(valid_env_entry("VELKOR_A=\xC2\xA0ok"));
  EXPECT_EQ(s.run_through(), R"({"t":"exit","code":0})");
}

TEST(SidecarRun, BusyWhileARunHoldsTheSlotAndFreeAfterItsStop) {
  Sidecar s;
  s.script("velkor_clip.py", "echo up\nexec /bin/sleep 300\n");
  s.script("quick.py", "echo quick\n");
  auto first = s.spawn();
  ASSERT_TRUE(first) << first.error();
  // Waiting for "up" makes sure the script is running and holds the slot.
  ASSERT_TRUE(s.wait_line(*first, "up"));
  auto busy = s.spawn({}, "quick.py");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kSidecarBusyText);

  clip_stop_run();
  // The stop frees the slot at once: the next start is not refused while the old run ends.
  auto second = s.spawn({}, "quick.py");
  ASSERT_TRUE(second) << second.error();
  // The stopped run ends by SIGKILL: 128 + 9 = 137.
  EXPECT_EQ(s.wait_exit(*first), R"({"t":"exit","code":137})");
  EXPECT_EQ(s.wait_exit(*second), R"({"t":"exit","code":0})");
  // The two runs carry different generations, so their events can be told apart.
  EXPECT_NE(s.payloads(*first)[0][1], s.payloads(*second)[0][1]);
  EXPECT_EQ(s.run_through("quick.py"), R"({"t":"exit","code":0})") << "the old run's end did not take the new slot";
}

TEST(SidecarRun, StopKillsTheScriptAndItsSleepingChild) {
  Sidecar s;
  // The background sleep keeps the output pipe open, and its pid is printed for the check below.
  s.script("velkor_clip.py", "/bin/sleep 300 &\necho \"child $!\"\nwait\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(s.wait_line(*pid, "child "));
  // substr(6) skips "child ", leaving the sleep's pid.
  int child = std::stoi(s.lines(*pid)[0].substr(6));
  clip_stop_run();
  // The exit record follows the end of the pipe, which the sleeping child holds too.
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":137})");
  // Its state catches up a moment after its pipe closed.
  EXPECT_TRUE(wait_process_ended(child));
}

TEST(SidecarRun, QuittingTheApplicationStopsARunningScript) {
  Sidecar s;
  s.script("velkor_clip.py", "echo up\nexec /bin/sleep 300\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(s.wait_line(*pid, "up"));
  CaptureState capture;
  // Quitting the application must also stop the running script.
  quit_application(*s.app, capture);
  ASSERT_TRUE(s.app->wait_for([&] { return s.app->exit_code().has_value(); }));
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":137})");
  EXPECT_EQ(s.run_through("quick.py"), R"({"t":"exit","code":0})") << "the slot is free again";
}

TEST(SidecarRun, ASignalEndsTheRunWith128PlusTheSignal) {
  Sidecar s;
  s.script("velkor_clip.py", "kill -TERM $$\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid);
  // The script kills its own shell with SIGTERM, so the code is 128 + 15 = 143.
  EXPECT_EQ(s.wait_exit(*pid), "{\"t\":\"exit\",\"code\":" + std::to_string(128 + SIGTERM) + "}");
}

TEST(SidecarRun, GenerationsCountSuccessfulStartsOnly) {
  Sidecar s;
  s.script("velkor_clip.py", "exit 0\n");
  std::vector<long> gens;
  for (int i = 0; i < 3; ++i) {
    auto pid = s.spawn();
    ASSERT_TRUE(pid);
    s.wait_exit(*pid);
    gens.push_back(std::stol(s.payloads(*pid)[0][1].get<std::string>()));
    // The hyphen makes the name invalid, so this start fails before it can take a generation.
    EXPECT_FALSE(s.spawn({}, "bad-name.py")) << "a failed start takes no generation";
  }
  EXPECT_EQ(gens[1], gens[0] + 1);
  EXPECT_EQ(gens[2], gens[0] + 2);
  // On its own (as ctest runs every test) this test's runs are the process's first.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    // Generations start at 1 for the process's first successful start.
    EXPECT_EQ(gens, (std::vector<long>{1, 2, 3}));
  }
}

TEST(SidecarRun, AStopWithNoRunDoesNotStopTheNextStart) {
  Sidecar s;
  // A stop with nothing running must not carry over and stop the next start.
  clip_stop_run();
  s.script("velkor_clip.py", "echo ran\n");
  auto pid = s.spawn();
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(s.wait_exit(*pid), R"({"t":"exit","code":0})");
  EXPECT_EQ(s.lines(*pid).at(0), "ran");
}

TEST(SidecarRun, StartFailuresGiveTheSlotBack) {
  Sidecar s;
  {
    EnvGuard missing("VELKOR_CLIP_PYTHON", "/nonexistent/python");
    auto r = s.spawn();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "启动 python(/nonexistent/python) 失败: No such file or directory (os error 2) —— 需装 Python 并在 PATH，"
              "或设置环境变量 VELKOR_CLIP_PYTHON");
  }
  {
    // An empty value is tried as the interpreter path itself, so the message shows "python()".
    EnvGuard empty("VELKOR_CLIP_PYTHON", "");
    auto r = s.spawn();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("启动 python() 失败: ", 0), 0u) << r.error();
  }
  // A resource folder that could not be found gives its own error before any start.
  auto no_res = clip_spawn_run(s.app, {{}, std::nullopt, {}}, Places{fail("No such file or directory (os error 2)"), s.places.runtime_dir});
  ASSERT_FALSE(no_res);
  EXPECT_EQ(no_res.error(), "找不到资源目录: No such file or directory (os error 2)");
  // The slot is free again after all three failures.
  EXPECT_EQ(s.run_through(), R"({"t":"exit","code":0})");
}

// --- the report renderer ---------------------------------------------------------------------

struct Report : Sidecar {
  fs::path out = tmp.path() / "out.txt", err = tmp.path() / "err.txt";
  // The script writes its first argument's file to stdout and its second's to stderr, then exits
  // with the third.
  Report() { script("velkor_report.py", "cat \"$1\"; cat \"$2\" >&2; exit \"$3\"\n"); }
  Result<std::string> render(std::string_view stdout_text, std::string_view stderr_text, int code) {
    EXPECT_TRUE(write_file(out, stdout_text));
    EXPECT_TRUE(write_file(err, stderr_text));
    return render_report({out.string(), err.string(), std::to_string(code)}, places);
  }
};

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(ReportRender, ExitZeroAnswersTheWholeOutput) {
  Report r;
  std::string text = "plain text\n{\"t\":\"done\",\"result\":{\"out\":\"x\"}}\n";
  // On exit 0, stdout is answered whole and stderr is ignored.
  EXPECT_EQ(r.render(text, "noise", 0), text);
  // Invalid bytes in stdout are replaced with U+FFFD.
  EXPECT_EQ(r.render("\xff ok", "", 0), "\uFFFD ok");
}

TEST(ReportRender, AMegabyteOnEachStream) {
  Report r;
  std::string big_out(1 << 20, 'o'), big_err = repeat("e", (1 << 20) - 5) + "tail\n";
  EXPECT_EQ(r.render(big_out, big_err, 0), big_out);
  auto failed = r.render(big_out, big_err, 3);
  ASSERT_FALSE(failed);
  // The failure message keeps the last 800 characters of stderr, then trims them. Here those are
  // 795 'e's, "tail" and the newline.
  EXPECT_EQ(failed.error(), "生成分享文件没成功：" + repeat("e", 795) + "tail");
}

TEST(ReportRender, NonZeroExitFailures) {
  Report r;
  struct Case {
    std::string out, err;
    int code;
    std::string want;
  } cases[] = {
      {"{\"t\":\"error\",\"msg\":\"A\"}\n{\"t\":\"error\",\"msg\":\"B\"}\n", "", 1, "B"},
      {"{\"t\":\"error\",\"msg\":\"B\"}\n{\"t\":\"error\",\"msg\":7}\nplain\n", "", 1, "B"},
      {"{\"t\":\"log\",\"msg\":\"x\"}\r\n{\"t\":\"error\",\"msg\":\"C 中\"}", "", 1, "C 中"},
      {"{\"t\":\"error\",\"msg\":\"D\"}\r\n\r\n", "", 1, "D"},
      {"", repeat("中", 1500) + repeat("x", 499) + "\n", 2, "生成分享文件没成功：" + repeat("中", 300) + repeat("x", 499)},
      {"", "", 2, "生成分享文件没成功："},
      {"{\"t\":\"done\"}\n", "  why \n", 1, "生成分享文件没成功：why"},
  };
  // With a non-zero exit, the last error line with a string message wins; a numeric message is
  // skipped. Without such a line, the trimmed stderr tail follows the prefix, and an empty stderr
  // leaves the bare prefix.
  for (const auto& c : cases) {
    auto got = r.render(c.out, c.err, c.code);
    ASSERT_FALSE(got) << c.out;
    EXPECT_EQ(got.error(), c.want) << c.out;
  }
}

TEST(ReportRender, RunsOutsideTheSidecarSlot) {
  Report r;
  r.script("velkor_clip.py", "echo up\nexec /bin/sleep 300\n");
  auto pid = r.spawn();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(r.wait_line(*pid, "up"));
  // The report renders while a clip run holds the slot, so it takes no slot of its own.
  EXPECT_EQ(r.render("fine", "", 0), "fine");
  clip_stop_run();
  r.wait_exit(*pid);
}

TEST(ReportRender, StartFailures) {
  Report r;
  EnvGuard missing("VELKOR_CLIP_PYTHON", "/nonexistent/python");
  auto got = r.render("", "", 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "启动 python(/nonexistent/python) 失败: No such file or directory (os error 2) —— 需装 Python 并在 PATH，"
            "或设置环境变量 VELKOR_CLIP_PYTHON");
  // An unresolved resource folder fails with its own message, before any start.
  auto no_res = render_report({}, Places{fail("gone"), r.places.runtime_dir});
  ASSERT_FALSE(no_res);
  EXPECT_EQ(no_res.error(), "找不到资源目录: gone");
}

}  // namespace
}  // namespace velkor
