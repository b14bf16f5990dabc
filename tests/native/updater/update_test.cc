/*
 * Runs the updater's check and install end to end against a loopback release server, with real
 * minisign signatures made once for the whole suite. Each test publishes a release document, runs
 * run_updater_check into the fixture's PendingUpdate slot, then runs run_updater_install with
 * hooks that record progress payloads and restart requests instead of acting on them. Calls must
 * come in that order: an install with nothing checked fails with kNoCheckText, and in these tests
 * an install that succeeds or fails leaves the slot empty again. The server's settings are shared
 * with the tests under its own mutex, and the records under the fixture's mutex, because the
 * install emits and the server reads from other threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "signing_fixture.h"
#include "support/fake_http_server.h"
#include "support/test_support.h"
#include "updater/pending.h"

namespace velkor::updater {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::SigAlgorithm;
using testing::SigningKey;
using testing::to_base64;

// The 350 is the total that every progress expectation and size limit below is measured against,
// e.g. pieces 100+200+50 add up to it.
const std::string kNewBuild = std::string("\x7f" "ELF new build ") + std::string(335, 'n');  // 350 bytes

// A release server on loopback: the release document at /updates/latest.json and the new build at
// /download/velkor, sent whole or in paced pieces (each piece after the previous one's progress
// record has arrived).
struct ReleaseServer {
  // Guards the document, the statuses, the body and the pacing settings; the hold flag and the
  // download counter are atomics and are read without it.
  std::mutex mu;
  int doc_status = 200;
  std::string doc;
  int file_status = 200;
  std::string file = kNewBuild;
  bool content_length = true;
  std::vector<std::size_t> pieces;
  // Counts the progress records the install has emitted so far; the fixture's constructor binds
  // it, and paced serving waits on it between pieces.
  std::function<std::size_t()> records_seen;
  std::atomic<bool> hold_download{false};
  std::optional<std::size_t> stall_after;  // bytes sent before the download goes quiet
  std::atomic<int> downloads{0};

  FakeHttpServer server{[this](const RecordedRequest& r, FakeConnection& c) { serve(r, c); }};

  void serve(const RecordedRequest& r, FakeConnection& c) {
    std::unique_lock lock(mu);
    if (r.target == "/updates/latest.json") return c.respond(doc_status, doc, {{"Content-Type", "application/json"}});
    if (r.target != "/download/velkor") return c.respond(404, "no such path");
    // Counted before the status check, so a download answered with 404 still counts as one
    // request.
    ++downloads;
    if (file_status != 200) return c.respond(file_status, "<html>gone</html>");
    std::string body = file;
    auto paced = pieces;
    auto stall = stall_after;
    auto seen = records_seen;
    // The settings are copied first and the lock is released before any waiting, so a test can
    // publish or read while a download is held or paced.
    lock.unlock();
    // Lets a test keep a download open before any header is sent, for at most 20 seconds.
    c.wait([&] { return !hold_download.load(); }, std::chrono::seconds(20));
    std::vector<std::pair<std::string, std::string>> headers;
    if (content_length) headers.emplace_back("Content-Length", std::to_string(body.size()));
    c.write_head(200, headers);
    // Sends only the first `*stall` bytes and then keeps the connection open with nothing more, so
    // only the client's stall limit can end it.
    if (stall) {
      c.write(std::string_view(body).substr(0, *stall));
      return c.hold();
    }
    if (paced.empty()) {
      c.write(body);
      return;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < paced.size(); ++i) {
      c.write(std::string_view(body).substr(at, paced[i]));
      at += paced[i];
      // Waits for the record of piece i before sending piece i+1: with pieces {100, 200, 50} the
      // install sees exactly three progress steps, at 100, 300 and 350 bytes.
      c.wait([&] { return seen() >= i + 1; });
    }
  }

  std::string url(std::string_view path) { return server.url(path); }
};

class UpdateTest : public ::testing::Test {
 protected:
  // The keys are made once for all tests and deleted in reverse order, so their folder outlives
  // both keys.
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    key_ = new SigningKey(keys_->path(), "release");
    other_ = new SigningKey(keys_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
  }

  UpdateTest() : proxy_("http_proxy", std::nullopt), proxy2_("HTTP_PROXY", std::nullopt) {
    stdfs::create_directories(app_dir());
    EXPECT_TRUE(write_file(executable(), "old build"));
    ::chmod(executable().c_str(), 0750);
    release_.records_seen = [this] { return records().size(); };
  }

  stdfs::path app_dir() const { return dir_.path() / "app"; }
  stdfs::path executable() const { return app_dir() / "velkor"; }

  UpdaterSettings settings(std::string pubkey = "") {
    UpdaterSettings s;
    s.endpoints = {release_.url("/updates/latest.json")};
    // An empty argument means the release key's setting, so this helper cannot pass an empty key
    // through to the updater.
    s.pubkey = pubkey.empty() ? key_->setting() : pubkey;
    s.current_version = "0.7.41";
    s.check_timeout = std::chrono::seconds(5);
    s.connect_timeout = std::chrono::seconds(5);
    return s;
  }

  // A release document; a signature of nullopt leaves the member out.
  void publish(std::string version, std::optional<std::string> signature, std::optional<std::string> notes = "修了几处",
               std::optional<Json> size = std::nullopt) {
    // The entry sits under linux-x86_64, the platform key that the check failures below name as
    // this platform's.
    Json entry = {{"url", release_.url("/download/velkor")}};
    if (signature) entry["signature"] = *signature;
    if (size) entry["size"] = *size;
    Json doc = {{"version", version}, {"pub_date", "2025-01-31T08:00:00Z"}, {"platforms", {{"linux-x86_64", entry}}}};
    if (notes) doc["notes"] = *notes;
    std::lock_guard lock(release_.mu);
    release_.doc = doc.dump();
  }
  // The release document carries the whole signature file text, Base64-encoded, not the bare
  // signature bytes.
  static std::string signed_by(const SigningKey& key, std::string_view data, SigAlgorithm a = SigAlgorithm::Prehashed) {
    return to_base64(key.sign(data, a));
  }

  // The hooks stand in for the real output and restart: emit stores each payload as compact JSON
  // under mu_, and restart only notes the path and reports success.
  InstallHooks hooks() {
    return InstallHooks{
        .executable = executable(),
        .emit =
            [this](const OrderedJson& payload) {
              std::lock_guard lock(mu_);
              records_.push_back(dump(payload));
            },
        .restart =
            [this](const stdfs::path& p) -> Result<void> {
              std::lock_guard lock(mu_);
              restarts_.push_back(p);
              return {};
            },
    };
  }
  Result<OrderedJson> check(std::string pubkey = "") { return run_updater_check(slot_, settings(pubkey)); }
  Result<Json> install(std::string pubkey = "") { return run_updater_install(slot_, settings(pubkey), hooks()); }
  Result<Json> install_with(const UpdaterSettings& s) { return run_updater_install(slot_, s, hooks()); }

  std::vector<std::string> records() {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<stdfs::path> restarts() {
    std::lock_guard lock(mu_);
    return restarts_;
  }
  std::vector<std::string> app_files() {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(app_dir())) names.push_back(e.path().filename().string());
    return names;
  }
  // Nothing may have changed: the old contents, no stray file beside the program and no restart.
  void expect_untouched() {
    EXPECT_EQ(testing::must_read(executable()), "old build");
    EXPECT_EQ(app_files(), std::vector<std::string>{"velkor"});
    EXPECT_TRUE(restarts().empty());
  }
  void expect_installed() {
    EXPECT_EQ(testing::must_read(executable()), kNewBuild);
    EXPECT_EQ(app_files(), std::vector<std::string>{"velkor"});  // no temporary file left beside it
    struct stat st {};
    ::stat(executable().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the old file's mode carries over
    EXPECT_EQ(restarts(), std::vector<stdfs::path>{executable()});
  }

  static TempDir* keys_;
  static SigningKey* key_;
  static SigningKey* other_;

  EnvGuard proxy_, proxy2_;
  TempDir dir_;
  PendingUpdate slot_;
  std::mutex mu_;
  std::vector<std::string> records_;
  std::vector<stdfs::path> restarts_;
  // Declared last so it stops first: its handlers read the records above.
  ReleaseServer release_;
};
TempDir* UpdateTest::keys_ = nullptr;
SigningKey* UpdateTest::key_ = nullptr;
SigningKey* UpdateTest::other_ = nullptr;

const std::string kPhase = R"({"phase":"install"})";

// The versions cover an equal version, an older one, a pre-release of the current version and one
// that differs only in build metadata; none counts as newer.
TEST_F(UpdateTest, InstallBeforeAnyCheckAndAfterFindingNothing) {
  EXPECT_EQ(install(), fail(std::string(kNoCheckText)));

  for (std::string version : {"0.7.41", "0.7.40", "0.7.41-rc.1", "0.7.41+other"}) {
    publish(version, std::nullopt);  // a release that is not newer needs no download for this platform
    auto r = check();
    ASSERT_TRUE(r) << version << ": " << r.error();
    EXPECT_TRUE(r->is_null()) << version;
    EXPECT_EQ(slot_.state(), PendingUpdate::State::NoUpdate);
  }
  // The "up to date" answer is given once; the next install finds the slot empty and fails as if
  // nothing had been checked.
  EXPECT_EQ(install(), fail(std::string(kUpToDateText)));
  EXPECT_EQ(install(), fail(std::string(kNoCheckText)));
  EXPECT_EQ(release_.downloads, 0);
  EXPECT_TRUE(records().empty());
  expect_untouched();
}

// With Content-Length present each record carries total 350, and the install phase record comes
// after the last progress record.
TEST_F(UpdateTest, ProgressWithContentLengthThenInstallAndRestart) {
  publish("0.7.42", signed_by(*key_, kNewBuild));
  release_.pieces = {100, 200, 50};
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(dump(*found), R"({"version":"0.7.42","notes":"修了几处"})");

  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(records(), (std::vector<std::string>{R"({"downloaded":100,"total":350})", R"({"downloaded":300,"total":350})",
                                                 R"({"downloaded":350,"total":350})", kPhase}));
  expect_installed();
  EXPECT_EQ(install(), fail(std::string(kNoCheckText)));
}

TEST_F(UpdateTest, ProgressWithoutContentLengthAndALegacySignature) {
  // Omitting the notes yields an empty notes string in the check's answer, and a legacy-algorithm
  // signature is accepted.
  publish("1.0.0", signed_by(*key_, kNewBuild, SigAlgorithm::Legacy), std::nullopt);
  release_.pieces = {100, 200, 50};
  release_.content_length = false;
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(dump(*found), R"({"version":"1.0.0","notes":""})");

  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(records(), (std::vector<std::string>{R"({"downloaded":100,"total":null})", R"({"downloaded":300,"total":null})",
                                                 R"({"downloaded":350,"total":null})", kPhase}));
  expect_installed();
}

TEST_F(UpdateTest, AFailedCheckKeepsTheWaitingUpdate) {
  publish("0.7.42", signed_by(*key_, kNewBuild));
  ASSERT_TRUE(check());
  {
    std::lock_guard lock(release_.mu);
    release_.doc_status = 500;
  }
  EXPECT_EQ(check(), fail("检查更新失败：更新信息返回 HTTP 500 Internal Server Error"));
  // A key that is not Base64 is refused before any request is made, and neither failed check
  // disturbs the update already waiting.
  EXPECT_EQ(run_updater_check(slot_, settings("***")), fail("更新器不可用：更新公钥不是合法的 Base64"));
  EXPECT_EQ(slot_.state(), PendingUpdate::State::Waiting);
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  expect_installed();
}

TEST_F(UpdateTest, ALaterCheckReplacesTheWaitingUpdate) {
  // The first candidate's signature covers other bytes, so the install only passes if the second
  // check's entry replaced it.
  publish("0.7.42", signed_by(*key_, "an older candidate"));
  ASSERT_TRUE(check());
  publish("0.7.43", signed_by(*key_, kNewBuild));
  EXPECT_EQ(dump(*check()), R"({"version":"0.7.43","notes":"修了几处"})");
  ASSERT_TRUE(install());
  expect_installed();
}

TEST_F(UpdateTest, RefusedDownloadsLeaveTheProgramAlone) {
  struct Case {
    std::string name;
    std::string signature;  // Base64 of the signature file
    std::string served;     // what the download sends
    std::string failure;
  };
  std::string tampered = kNewBuild;
  // One bit is flipped at byte 20; the length stays 350, so the download is reported in full and
  // only the signature check refuses it.
  tampered[20] ^= 1;
  std::vector<Case> cases = {
      {"tampered", signed_by(*key_, kNewBuild), tampered, "更新安装失败：签名校验失败: 签名与文件不符"},
      {"tampered legacy", signed_by(*key_, kNewBuild, SigAlgorithm::Legacy), tampered,
       "更新安装失败：签名校验失败: 签名与文件不符"},
      {"wrong key", signed_by(*other_, kNewBuild), kNewBuild, "更新安装失败：签名校验失败: 签名所用的密钥与更新公钥不符"},
      {"not a signature file", to_base64("hello"), kNewBuild, "更新安装失败：签名校验失败: 签名文件格式不对"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu_);
      records_.clear();
    }
    publish("0.7.42", c.signature);
    {
      std::lock_guard lock(release_.mu);
      release_.file = c.served;
    }
    ASSERT_TRUE(check());
    EXPECT_EQ(install(), fail(c.failure));
    // the download was reported in full before the check refused it
    EXPECT_EQ(records(), (std::vector<std::string>{R"({"downloaded":350,"total":350})", kPhase}));
    expect_untouched();
    EXPECT_EQ(install(), fail(std::string(kNoCheckText)));
  }
}

TEST_F(UpdateTest, ADownloadPastItsSizeIsAbandonedAndLeavesNoFile) {
  struct Case {
    std::string name;
    std::optional<Json> size;         // in the release document
    std::uint64_t default_limit;      // when the document gives none
    bool content_length;
    bool any_progress;                // refused at the head when the announced length is too large
    std::string failure;
  };
  // Case 1: Content-Length 350 exceeds 300 and is refused at the head, with no progress. Case 2:
  // without a length, 100, 200 and 300 bytes pass, and the fourth piece brings the count to 350,
  // over the limit. Case 3: no document size, so the 200-byte default applies; 300 bytes are over
  // it.
  const std::vector<Case> cases = {
      {"announced past the document's size", Json(300), 1024, true, false,
       "更新安装失败：下载更新失败: 更新文件超过 300 字节的上限"},
      {"sent past the document's size", Json(300), 1024, false, true,
       "更新安装失败：下载更新失败: 更新文件超过 300 字节的上限"},
      {"sent past the default cap", std::nullopt, 200, false, true,
       "更新安装失败：下载更新失败: 更新文件超过 200 字节的上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu_);
      records_.clear();
    }
    publish("0.7.42", signed_by(*key_, kNewBuild), "n", c.size);
    release_.pieces = {100, 100, 100, 50};
    release_.content_length = c.content_length;
    ASSERT_TRUE(check());
    auto s = settings();
    s.default_size_limit = c.default_limit;
    EXPECT_EQ(install_with(s), fail(c.failure));
    // Refused at the head means no record at all; refused during the body leaves progress records
    // but never the install phase.
    EXPECT_EQ(records().empty(), !c.any_progress);
    for (const auto& r : records()) EXPECT_NE(r, kPhase);
    expect_untouched();
  }
  // The exact size is allowed.
  publish("0.7.42", signed_by(*key_, kNewBuild), "n", Json(kNewBuild.size()));
  // The exact 350-byte limit is tested with the body sent whole, not paced.
  release_.pieces.clear();
  ASSERT_TRUE(check());
  ASSERT_TRUE(install());
  expect_installed();

  // A negative number and a numeric string are both refused as sizes at check time, before any
  // download.
  publish("0.7.42", signed_by(*key_, kNewBuild), "n", Json(-1));
  EXPECT_EQ(check(), fail("检查更新失败：更新信息里本平台的文件大小不合法"));
  publish("0.7.42", signed_by(*key_, kNewBuild), "n", Json("350"));
  EXPECT_EQ(check(), fail("检查更新失败：更新信息里本平台的文件大小不合法"));
}

TEST_F(UpdateTest, AStalledDownloadIsAbandonedAndLeavesNoFile) {
  publish("0.7.42", signed_by(*key_, kNewBuild));
  release_.stall_after = 100;
  ASSERT_TRUE(check());
  auto s = settings();
  // The stall limit is shortened so the abandoned download ends well within the 8 seconds allowed
  // below.
  s.stall_limit = std::chrono::milliseconds(300);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(install_with(s), fail("更新安装失败：下载更新中断: 1 秒没有收到任何数据"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
  // Only the 100 bytes sent before the stall are reported, and no install phase follows.
  EXPECT_EQ(records(), std::vector<std::string>{R"({"downloaded":100,"total":350})"});
  expect_untouched();
}

TEST_F(UpdateTest, ReleasesWithoutAUsableSignatureAreNeverDownloaded) {
  publish("0.7.42", std::nullopt);
  EXPECT_EQ(check(), fail("检查更新失败：更新信息缺少本平台的签名"));
  // An empty signature counts as a missing one, and a refused check leaves the slot Empty.
  publish("0.7.42", "");
  EXPECT_EQ(check(), fail("检查更新失败：更新信息缺少本平台的签名"));
  EXPECT_EQ(slot_.state(), PendingUpdate::State::Empty);

  // A signature that is not Base64 passes the check but is refused at install before any download
  // is requested.
  publish("0.7.42", "not base64 at all!");
  ASSERT_TRUE(check());
  EXPECT_EQ(install(), fail("更新安装失败：更新签名不是合法的 Base64"));
  EXPECT_EQ(release_.downloads, 0);
  expect_untouched();
}

TEST_F(UpdateTest, DownloadAnsweredWithAnErrorStatus) {
  publish("0.7.42", signed_by(*key_, kNewBuild));
  release_.file_status = 404;
  ASSERT_TRUE(check());
  // An error status is refused before any progress is recorded.
  EXPECT_EQ(install(), fail("更新安装失败：下载更新失败: HTTP 404 Not Found"));
  EXPECT_TRUE(records().empty());
  expect_untouched();
  EXPECT_EQ(install(), fail(std::string(kNoCheckText)));
}

TEST_F(UpdateTest, CheckFailures) {
  std::string endpoint = release_.url("/updates/latest.json");
  struct Case {
    std::string doc;
    std::string failure;
  };
  // Only a prefix of each failure is compared, because parse failures end with the JSON parser's
  // own text.
  std::vector<Case> cases = {
      {"", "检查更新失败：更新信息不是合法 JSON: "},
      {"<html>404</html>", "检查更新失败：更新信息不是合法 JSON: "},
      {"[]", "检查更新失败：更新信息不是 JSON 对象"},
      {R"({"notes":"x"})", "检查更新失败：更新信息缺少版本号"},
      {R"({"version":0.8})", "检查更新失败：更新信息缺少版本号"},
      {R"({"version":"v0.8.0"})", "检查更新失败：更新信息的版本号不合法: v0.8.0"},
      {R"({"version":"0.8.0"})", "检查更新失败：更新信息里没有本平台 (linux-x86_64) 的下载"},
      {R"({"version":"0.8.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "检查更新失败：更新信息里没有本平台 (linux-x86_64) 的下载"},
      {R"({"version":"0.8.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "检查更新失败：更新信息缺少本平台的下载地址"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(release_.mu);
      release_.doc = c.doc;
    }
    auto r = check();
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().substr(0, c.failure.size()), c.failure) << c.doc << " -> " << r.error();
  }
  EXPECT_EQ(slot_.state(), PendingUpdate::State::Empty);

  auto s = settings();
  // A port with nothing listening gives a request failure naming the URL; adding the live endpoint
  // after it makes the check succeed.
  s.endpoints = {"http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/updates/latest.json"};
  EXPECT_EQ(run_updater_check(slot_, s),
            fail("检查更新失败：请求更新信息失败: error sending request for url (" + s.endpoints[0] + ")"));
  s.endpoints.push_back(endpoint);  // the next endpoint answers
  publish("0.7.42", signed_by(*key_, kNewBuild));
  EXPECT_TRUE(run_updater_check(slot_, s));

  s.endpoints.clear();
  EXPECT_EQ(run_updater_check(slot_, s), fail("更新器不可用：没有配置更新地址"));
  s = settings();
  s.current_version = "0.7";
  EXPECT_EQ(run_updater_check(slot_, s), fail("更新器不可用：当前版本号不合法: 0.7"));
  // The key setting decodes to a two-line key file, but its key line is not an Ed25519 key.
  EXPECT_EQ(run_updater_check(slot_, settings(to_base64("untrusted comment: x\nAAAA\n"))),
            fail("更新器不可用：公钥不是 Ed25519 密钥"));
}

TEST_F(UpdateTest, TwoInstallsAtOnceTheSecondFindsTheSlotEmpty) {
  publish("0.7.42", signed_by(*key_, kNewBuild));
  ASSERT_TRUE(check());
  // The first install's download is held open, so its update is taken from the slot while the
  // second install runs.
  release_.hold_download = true;
  Result<Json> first = fail("not run");
  std::thread t([&] { first = install(); });
  // the first install has taken the update and is waiting for its download
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (release_.downloads == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // Polling up to 10 seconds until the held download has been requested shows the first install
  // has already taken the update.
  EXPECT_EQ(release_.downloads, 1);
  EXPECT_EQ(install(), fail(std::string(kNoCheckText)));
  release_.hold_download = false;
  t.join();
  ASSERT_TRUE(first) << first.error();
  expect_installed();
}

TEST_F(UpdateTest, RestartFailureAndReplacementFailure) {
  // The error texts include the system's error description and code.
  EXPECT_EQ(restart_with_exec(dir_.path() / "missing"), fail("重启失败: No such file or directory (os error 2)"));

  auto missing_folder = dir_.path() / "nowhere" / "velkor";
  auto r = replace_executable(missing_folder, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入新版本失败: No such file or directory (os error 2)");

  // a target that does not exist yet is created executable
  auto fresh = app_dir() / "fresh";
  ASSERT_TRUE(replace_executable(fresh, "bytes"));
  struct stat st {};
  ::stat(fresh.c_str(), &st);
  // A target that did not exist gets mode 0755, since there is no old mode to carry over.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(testing::must_read(fresh), "bytes");

  // a folder in the target's place cannot be replaced; the temporary file goes again
  stdfs::create_directories(app_dir() / "dir");
  auto d = replace_executable(app_dir() / "dir", "bytes");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("替换程序文件失败: ", 0), 0u) << d.error();
  // velkor, fresh and dir remain: the temporary file made for the failed replacement is gone
  // again.
  EXPECT_EQ(app_files().size(), 3u);  // velkor, fresh, dir
}

TEST(UpdateCommands, InstallThroughTheDispatcherBeforeAnyCheck) {
  auto app = std::make_shared<platform::FakeApp>();
  CommandContext ctx{app, nullptr};
  EXPECT_EQ(run_command("updater_install", Json::object(), ctx), fail(std::string(kNoCheckText)));
  // When a key is built in, the check would send a real request, so the rest of the test is
  // skipped.
  if (!std::string(VELKOR_UPDATER_PUBKEY).empty()) GTEST_SKIP() << "a key is built in: the check would go out";
  EXPECT_EQ(run_command("updater_check", Json::object(), ctx), fail("更新器不可用：没有配置更新公钥"));
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace velkor::updater
