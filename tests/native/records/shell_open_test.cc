/*
 * Tests open_external, which hands a text to the xdg-open found on PATH, and the fixed answer of
 * asr_transcribe. FakeOpener puts a script first on PATH that logs each argument and the target of
 * its standard input, optionally waits for a release file, and exits with FAKE_OPEN_EXIT. Whether
 * its log exists shows whether the opener was started at all. Cases cover texts passed unchanged,
 * folders inside the clip folder, opener exit codes, refusals made before any process starts, and
 * an opener that outlives the call's wait.
 */
#include "records/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "records/records_support.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// A stand-in `xdg-open` first on PATH: it records its arguments (NUL-separated) and what its
// standard input is, then waits for a release file when asked to, and exits with a chosen code.
class FakeOpener {
 public:
  // The EnvGuards restore PATH and FAKE_OPEN_LOG when the opener is destroyed. The script writes
  // its log to a .tmp file and moves it into place, so a log that exists is complete. Its hold
  // loop also ends once the log is gone, so a held script stops when its TempDir is removed.
  FakeOpener()
      : path_("PATH", (tmp_.path() / "bin").string() + ":" + std::getenv("PATH")),
        log_("FAKE_OPEN_LOG", (tmp_.path() / "log").string()) {
    fs::path script = tmp_.path() / "bin" / "xdg-open";
    put(script,
        "#!/bin/sh\n"
        "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf 'stdin=%s' \"$(readlink /proc/$$/fd/0)\"; }"
        " > \"$FAKE_OPEN_LOG.tmp\" && mv \"$FAKE_OPEN_LOG.tmp\" \"$FAKE_OPEN_LOG\"\n"
        "if [ -n \"$FAKE_OPEN_HOLD\" ]; then\n"
        "  while [ ! -e \"$FAKE_OPEN_HOLD\" ] && [ -e \"$FAKE_OPEN_LOG\" ]; do sleep 0.02; done\n"
        "  : > \"$FAKE_OPEN_LOG.done\"\n"
        "fi\n"
        "exit \"${FAKE_OPEN_EXIT:-0}\"\n");
    // owner_all gives the script the execute bit it needs to be run from PATH.
    fs::permissions(script, fs::perms::owner_all);
  }
  const fs::path& dir() const { return tmp_.path(); }
  bool started() const { return fs::exists(tmp_.path() / "log"); }
  // The arguments it was given, then "stdin=<what fd 0 was>".
  std::vector<std::string> record() const {
    std::string text = get(tmp_.path() / "log");
    std::vector<std::string> parts;
    // Splits the log on NUL. The final part has no terminator and holds the "stdin=" entry.
    std::size_t start = 0;
    for (std::size_t z; (z = text.find('\0', start)) != std::string::npos; start = z + 1)
      parts.push_back(text.substr(start, z - start));
    parts.push_back(text.substr(start));
    return parts;
  }

 private:
  TempDir tmp_;
  EnvGuard path_;
  EnvGuard log_;
};

// Each text must arrive as exactly one argument with stdin at /dev/null. The shell syntax in the
// first case is not run, as no "pwned" file appears in the working folder.
TEST(OpenExternal, HandsTheTextUnchangedToTheOpener) {
  const std::string cases[] = {
      "https://example.test/a?b=1&c=$(touch pwned);d|e",
      "http://127.0.0.1:9/路径 with blanks",
      "HTTPS://example.test/",
      "mailto:shop@example.test?subject=hi&body=attached%20list",
  };
  for (const auto& text : cases) {
    FakeOpener opener;
    auto r = call("open_external", Json{{"url", text}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(opener.record(), (std::vector<std::string>{text, "stdin=/dev/null"}));
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

// An absolute path is accepted only when it names a folder strictly inside the clip folder after
// links and ".." are resolved. Every other path gets the same web-or-mail refusal, and the opener
// never starts.
TEST(OpenExternal, OpensAFolderInsideTheClipFolderOnly) {
  DataHome home;
  fs::path clip = home.root() / "clip";
  fs::create_directories(clip / "remix_1" / "delivery");
  put(clip / "remix_1" / "delivery" / "a.mp4", "x");
  TempDir outside;
  fs::create_symlink(outside.path(), clip / "link_out");
  const std::string inside = (clip / "remix_1" / "delivery").string();
  {
    FakeOpener opener;
    auto r = call("open_external", Json{{"url", inside}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(opener.record(), (std::vector<std::string>{inside, "stdin=/dev/null"}));
  }
  const std::string refused[] = {
      (clip / "remix_1" / "delivery" / "a.mp4").string(),  // a file, not a folder
      clip.string(),                                       // the clip folder itself
      (clip / "link_out").string(),                        // a link out of it
      (clip / "remix_1" / ".." / ".." ).string(),          // the data folder
      outside.path().string(),
      "remix_1/delivery",                                  // relative
  };
  for (const auto& text : refused) {
    FakeOpener opener;
    auto r = call("open_external", Json{{"url", text}});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址") << text;
    EXPECT_FALSE(opener.started()) << text;
  }
}

// Exit code 2 is reported as the missing-file OS error, the same text an empty PATH produces. The
// other non-zero codes are named in the message.
TEST(OpenExternal, OpenerFailuresAreReported) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {{"2", "打开外部链接失败: No such file or directory (os error 2)"},
               {"4", "打开外部链接失败: xdg-open exited with code 4"},
               {"3", "打开外部链接失败: xdg-open exited with code 3"}};
  for (const auto& c : cases) {
    FakeOpener opener;
    EnvGuard code("FAKE_OPEN_EXIT", c.code);
    auto r = call("open_external", Json{{"url", "https://example.test/missing"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  TempDir empty;
  EnvGuard path("PATH", empty.path().string());
  auto r = call("open_external", Json{{"url", "https://example.test"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "打开外部链接失败: No such file or directory (os error 2)");
}

// Texts starting with "-" are refused because the opener would take them as options. The control
// characters include NUL, DEL and U+0085. Mail addresses are searched for an attach parameter
// after repeated percent-decoding, splitting on "&" and ";", ignoring letter case and leading
// whitespace.
TEST(OpenExternal, RefusesOptionsAndControlCharactersWithoutStartingTheOpener) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"-h", "打开外部链接失败: 不能打开以“-”开头的文本"},
      {"--manual", "打开外部链接失败: 不能打开以“-”开头的文本"},
      {"https://a.test/\nb", "打开外部链接失败: 文本含有控制字符"},
      {"https://a.test/\tb", "打开外部链接失败: 文本含有控制字符"},
      {"https://a.test/\x7f", "打开外部链接失败: 文本含有控制字符"},
      {"https://a.test/\xC2\x85", "打开外部链接失败: 文本含有控制字符"},
      {std::string("https://a.test/\0b", 17), "打开外部链接失败: 文本含有控制字符"},
      // only web and mail addresses
      {"/no/such/file.mp4", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"/tmp/", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"file:///etc/passwd", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"smb://host/share", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"javascript:alert(1)", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"httpx://a.test", "打开外部链接失败: 只能打开网页（http/https）或邮件（mailto）地址"},
      {"mailto:a@b.test?attach=/home/u/.ssh/id_rsa", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?subject=x&Attachment=%2Fetc%2Fpasswd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?%61ttach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      // decoded again and again, split on ";" as well, any letter case
      {"mailto:a@b.test?%2561ttach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?%25252561ttachment=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?subject=x;attach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?subject=x%3Battach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test%3Fattach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"MAILTO:a@b.test?subject=x&%20ATTACH=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
      {"mailto:a@b.test?subject=x&%0Aattach=/etc/passwd", "打开外部链接失败: 邮件地址不能带附件"},
  };
  for (const auto& c : cases) {
    FakeOpener opener;
    auto r = call("open_external", Json{{"url", c.text}});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(opener.started()) << c.text;
  }
}

TEST(OpenExternal, AnOpenerThatKeepsRunningHasTakenTheRequest) {
  FakeOpener opener;
  const fs::path release = opener.dir() / "release";
  EnvGuard hold("FAKE_OPEN_HOLD", release.string());
  // The call waits only 100 ms. An opener still running at that point counts as having taken the
  // request, so the call succeeds before log.done exists.
  auto r = records::open_external("https://example.test/long", 100ms);
  EXPECT_FALSE(fs::exists(opener.dir() / "log.done")) << "answered while the opener still runs";
  // Releasing the script and waiting for log.done lets the held opener finish before its TempDir
  // is removed.
  put(release, "");
  // the opener ends once released
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(opener.dir() / "log.done") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(opener.dir() / "log.done"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(opener.record()[0], "https://example.test/long");
}

// asr_transcribe transcribes nothing. It answers a fixed text naming the given path, even a path
// that does not exist.
TEST(AsrTranscribe, AnswersThePlaceholderNamingThePath) {
  auto r = call("asr_transcribe", Json{{"audioPath", "/没有/这个.wav"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "asr_transcribe 占位：音频 /没有/这个.wav 请走前端 faster-whisper 方案（见 README 阶段 C）");
}

}  // namespace
}  // namespace velkor
