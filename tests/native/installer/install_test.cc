// The install task against a loopback server: manifest, downloads with resume and retries,
// verification, placement, the closing record, the busy and stop paths.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <mutex>

#include "core/fs.h"
#include "installer/zip_fixture.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "runtime/installer.h"
#include "support/fake_http_server.h"
#include "support/test_support.h"
#include "support/tls_front.h"

namespace velkor::installer {
namespace {

using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::make_zip;
using testing::RecordedRequest;
using testing::ZipEntry;
using testing::ZipMethod;
using Route = std::function<void(const RecordedRequest&, FakeConnection&)>;

// The digest is hex-encoded high nibble first, giving the 64 lowercase characters that manifest
// records carry.
std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Builds one manifest component with the field names the installer reads.
Json record(const std::string& id, const std::vector<std::string>& urls, const std::string& sha, std::uint64_t bytes,
            const std::string& kind, const std::string& dest) {
  Json r = Json::object();
  r["id"] = id;
  r["urls"] = urls;
  r["sha256"] = sha;
  r["bytes"] = bytes;
  r["kind"] = kind;
  r["dest"] = dest;
  return r;
}

// A whole manifest: the version written to `.version` on success, and the components in install
// order.
Json doc(const std::string& version, const std::vector<Json>& components) {
  Json d = Json::object();
  d["version"] = version;
  d["components"] = components;
  return d;
}

std::string text_of(const fs::path& p) { return read_file(p).value_or("<missing>"); }

// `i / 251` shifts the letter cycle every 251 bytes, so the content has no short period. A resume
// at a wrong offset therefore changes the bytes and fails the digest. Bytes 0 and 1 are `'a'` and
// `'h'`.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Serves `body`, answering a Range request with 206 and the rest when `ranges` is set.
Route serve(std::string body, bool ranges = true) {
  // Only the `"bytes=N-"` form is handled, and `stoull` stops at the `'-'`. For `"bytes=1000-"`
  // the answer is 206 with `body[1000..]`. An offset past the end gives an empty 206.
  return [body = std::move(body), ranges](const RecordedRequest& r, FakeConnection& c) {
    auto range = r.header("Range");
    if (range && ranges && range->starts_with("bytes=")) {
      std::size_t from = std::stoull(range->substr(6));
      c.respond(206, std::string_view(body).substr(std::min(from, body.size())));
    } else {
      c.respond(200, body);
    }
  };
}

// Each test gets a loopback server that routes by request target, a `FakeApp` that records emitted
// events, and the `Flags` the install task reads and sets.
class InstallTest : public ::testing::Test {
 protected:
  fs::path runtime() const { return tmp_.path() / "runtime"; }
  // Partial downloads live in `.download/<id>.part` under the runtime folder and stay there
  // between tasks.
  fs::path part(const std::string& id) const { return runtime() / ".download" / (id + ".part"); }

  // Routes change under `mu_` because the server thread reads `routes_` while requests arrive.
  void route(const std::string& target, Route r) {
    std::lock_guard lock(mu_);
    routes_[target] = std::move(r);
  }
  void manifest(const Json& doc) {
    std::string body = doc.dump();
    route("/runtime/runtime-manifest.json", [body](const RecordedRequest&, FakeConnection& c) { c.respond(200, body); });
  }
  // A component served at /<id>, with the digest of its data.
  Json component(const std::string& id, const std::string& data, const std::string& kind, const std::string& dest) {
    // The route and the record come from the same data, so the URL, digest and byte count always
    // agree.
    route("/" + id, serve(data));
    return record(id, {server_.url("/" + id)}, sha256_hex(data), data.size(), kind, dest);
  }

  Options options(std::vector<std::string> skip = {}) const {
    Options o;
    o.manifest_url = server_.url("/runtime/runtime-manifest.json");
    o.runtime_dir = runtime();
    o.skip = std::move(skip);
    return o;
  }
  // `run` returns when the task has ended. `start_install` returns before that, so the tests that
  // use it wait with `wait_closing`.
  void run(const Options& o) { install_runtime(o, flags_, app_emitter(app_)); }

  // Every runtime-log payload so far as compact JSON text.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    // Each payload is dumped compactly so it can be compared byte for byte with strings built by
    // `stage` or written out.
    for (const auto& e : app_->events())
      if (e.name == kRuntimeLogEvent) out.push_back(dump(e.payload));
    return out;
  }
  std::optional<OrderedJson> closing() const {
    for (const auto& e : app_->events())
      if (e.name == kRuntimeLogEvent && e.payload.value("t", "") != "stage") return e.payload;
    return std::nullopt;
  }
  std::string closing_text() const {
    auto c = closing();
    if (!c) return "<none>";
    return c->value("t", "") == "done" ? "done " + c->value("version", "") : c->value("msg", "");
  }
  bool wait_closing() {
    return app_->wait_for([&] { return closing().has_value(); }, std::chrono::seconds(20));
  }
  std::vector<RecordedRequest> requests_to(const std::string& target) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server_.requests())
      if (r.target == target) out.push_back(r);
    return out;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  static std::string stage(const std::string& id, const std::string& state, std::uint64_t pct, std::uint64_t done,
                           std::uint64_t total) {
    // Builds the expected text of one stage record. `pct` is `done * 100 / total` in whole
    // percent.
    return dump(Json{{"t", "stage"}, {"id", id}, {"state", state}, {"pct", pct}, {"done", done}, {"total", total}});
  }
  // The four records of a component that downloads, verifies, is placed and ends ok.
  static std::vector<std::string> full_run(const std::string& id, std::uint64_t bytes) {
    // Download starts at 0, and verify, extract and ok all sit at 100 with `done` equal to
    // `total`. Small components show no progress records between them, since progress comes at
    // most once per 512 KiB.
    return {stage(id, "download", 0, 0, bytes), stage(id, "verify", 100, bytes, bytes),
            stage(id, "extract", 100, bytes, bytes), stage(id, "ok", 100, bytes, bytes)};
  }

  TempDir tmp_;
  std::shared_ptr<platform::FakeApp> app_ = std::make_shared<platform::FakeApp>();
  Flags flags_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  // The handler copies its route under the lock and runs it outside, so a handler that holds or
  // waits does not block `route()`. Unknown targets get 404. `server_` is declared last, so it is
  // destroyed first, while `routes_` and `mu_` still exist.
  FakeHttpServer server_{[this](const RecordedRequest& r, FakeConnection& c) {
    Route handler;
    {
      std::lock_guard lock(mu_);
      auto it = routes_.find(r.target);
      if (it != routes_.end()) handler = it->second;
    }
    if (handler) handler(r, c);
    else c.respond(404);
  }};
};

TEST_F(InstallTest, PlacesArchivesAndFilesThenWritesTheVersion) {
  const std::string ffmpeg_zip = make_zip({{"bin/", "", ZipMethod::Store, 040755},
                                           {"bin/ffmpeg", "#!/bin/sh\necho ff\n", ZipMethod::Zstd, 0100755},
                                           {"LICENSE", pattern(3000), ZipMethod::Xz}});
  const std::string python_zip = make_zip({{"python311._pth", "python311.zip\r\n#import site\r\n", ZipMethod::Bzip2},
                                           {"bin/python3", "py", ZipMethod::Deflate, 0100755}});
  const std::string notices = "third-party notices\n";
  std::vector<Json> comps = {component("python", python_zip, "zip", "python"),
                             component("ffmpeg", ffmpeg_zip, "archive", "ffmpeg"),
                             component("notices", notices, "file", "docs/legal/NOTICES.txt"),
                             component("probe", "#!/bin/sh\n", "file", "tools/bin/probe")};
  // A record without `"kind"` is still unpacked as an archive, the same as `"zip"`.
  comps[1].erase("kind");  // the default kind is an archive
  manifest(doc("7.1", comps));
  // A stale file in the destination must be gone afterwards, so placement replaces the folder
  // rather than merging into it.
  ASSERT_TRUE(create_dirs(runtime() / "ffmpeg"));
  ASSERT_TRUE(write_file(runtime() / "ffmpeg" / "old.txt", "stale"));

  run(options());

  std::vector<std::string> expected;
  // Records follow manifest order. The probe's 10 bytes are `"#!/bin/sh\n"`.
  for (auto [id, n] : {std::pair<std::string, std::size_t>{"python", python_zip.size()},
                       {"ffmpeg", ffmpeg_zip.size()}, {"notices", notices.size()}, {"probe", 10}})
    for (auto& r : full_run(id, n)) expected.push_back(r);
  expected.push_back(R"({"t":"done","version":"7.1"})");
  EXPECT_EQ(records(), expected);

  EXPECT_EQ(text_of(runtime() / ".version"), "7.1");
  EXPECT_EQ(text_of(runtime() / "ffmpeg" / "bin" / "ffmpeg"), "#!/bin/sh\necho ff\n");
  // The zip's `0100755` mode makes the placed `ffmpeg` executable.
  EXPECT_NE(fs::status(runtime() / "ffmpeg" / "bin" / "ffmpeg").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(text_of(runtime() / "ffmpeg" / "LICENSE"), pattern(3000));
  EXPECT_FALSE(fs::exists(runtime() / "ffmpeg" / "old.txt"));
  EXPECT_EQ(text_of(runtime() / "python" / "python311._pth"), "python311.zip\n.\nsite-packages\nimport site\n");
  EXPECT_EQ(text_of(runtime() / "python" / "bin" / "python3"), "py");
  EXPECT_EQ(text_of(runtime() / "docs" / "legal" / "NOTICES.txt"), notices);
  // a bare program in a bin folder can run; other single files stay plain
  EXPECT_NE(fs::status(runtime() / "tools" / "bin" / "probe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(runtime() / "docs" / "legal" / "NOTICES.txt").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // No part or staging entry is left for any component, though `.staging` itself remains.
  for (const char* id : {"python", "ffmpeg", "notices", "probe"}) {
    EXPECT_FALSE(fs::exists(part(id))) << id;
    EXPECT_FALSE(fs::exists(runtime() / ".staging" / id)) << id;
  }
  EXPECT_TRUE(fs::is_directory(runtime() / ".staging"));
  EXPECT_FALSE(flags_.running);
}

TEST_F(InstallTest, ResumesAPartFileWhetherTheServerAnswers206Or200) {
  const std::string data = pattern(1500 * 1024);
  // When the server ignores Range and answers 200 with the whole body, the installer must start
  // the part over rather than append.
  for (bool honours_range : {true, false}) {
    SCOPED_TRACE(honours_range ? "206" : "200");
    fs::remove_all(runtime());
    // A fresh app per pass keeps `records()` to this pass alone.
    app_ = std::make_shared<platform::FakeApp>();
    Json c = component("model", data, "file", "models/m.bin");
    route("/model", serve(data, honours_range));
    manifest(doc("1", {c}));
    ASSERT_TRUE(create_dirs(runtime() / ".download"));
    ASSERT_TRUE(write_file(part("model"), data.substr(0, 1000)));
    const std::size_t before = requests_to("/model").size();

    run(options());

    EXPECT_EQ(closing_text(), "done 1");
    EXPECT_EQ(text_of(runtime() / "models" / "m.bin"), data);
    auto reqs = requests_to("/model");
    // Exactly one new request means the download finished in one attempt.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().header("Range").value_or(""), "bytes=1000-");
    // The component's first record shows nothing downloaded yet, even when resuming.
    EXPECT_EQ(records().front(), stage("model", "download", 0, 0, data.size()));
    // Progress at most once per 512 KiB received; on a 206, done counts from the part's length.
    const std::uint64_t received = honours_range ? data.size() - 1000 : data.size();
    std::vector<std::uint64_t> done;
    for (const auto& e : app_->events())
      if (e.payload.value("state", "") == "download" && e.payload.value("done", 0ull) > 0) {
        done.push_back(e.payload["done"].get<std::uint64_t>());
        EXPECT_EQ(e.payload["pct"].get<std::uint64_t>(), done.back() * 100 / data.size());
      }
    ASSERT_GE(done.size(), 1u);
    EXPECT_LE(done.size(), received / (512 * 1024));
    // The first progress record comes once 512 KiB have arrived. On a 206 that is 1000 + 524288 =
    // 525288, whose `pct` is 525288 * 100 / 1536000 = 34.
    EXPECT_GE(done.front(), (honours_range ? 1000u : 0u) + 512 * 1024);
  }
}

TEST_F(InstallTest, PartFilesOfExactlyOrMoreThanTheSize) {
  const std::string data = pattern(4000);
  manifest(doc("1", {component("model", data, "file", "m.bin")}));
  ASSERT_TRUE(create_dirs(runtime() / ".download"));

  // Complete: no request at all, straight from "download" 0 to "verify".
  ASSERT_TRUE(write_file(part("model"), data));
  run(options());
  EXPECT_EQ(closing_text(), "done 1");
  // The later assertion on request count includes this first run, so it must send nothing.
  EXPECT_TRUE(requests_to("/model").empty());
  auto expected = full_run("model", data.size());
  expected.push_back(R"({"t":"done","version":"1"})");
  EXPECT_EQ(records(), expected);

  // Larger: dropped, and the download starts from zero without a Range header.
  ASSERT_TRUE(write_file(part("model"), data + "extra"));
  run(options());
  auto reqs = requests_to("/model");
  ASSERT_EQ(reqs.size(), 1u);
  // This is the only request to `/model` across both runs, and it has no Range, so the oversized
  // part was not trusted as a starting point.
  EXPECT_FALSE(reqs[0].header("Range"));
  EXPECT_EQ(text_of(runtime() / "m.bin"), data);
}

TEST_F(InstallTest, AShortBodyIsResumedByTheNextAttempt) {
  const std::string data = pattern(10000);
  Json c = component("model", data, "file", "m.bin");
  std::atomic<int> calls{0};
  route("/model", [&](const RecordedRequest& r, FakeConnection& conn) {
    // The first answer has no length and closes after 4000 of 10000 bytes. The short body counts
    // as a failed attempt, and the next attempt resumes with `"bytes=4000-"`.
    if (calls++ == 0) {
      conn.write_head(200);  // no length: the body ends when the connection closes
      conn.write(std::string_view(data).substr(0, 4000));
      conn.close();
    } else {
      serve(data)(r, conn);
    }
  });
  manifest(doc("1", {c}));

  run(options());

  EXPECT_EQ(closing_text(), "done 1");
  auto reqs = requests_to("/model");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].header("Range"));
  EXPECT_EQ(reqs[1].header("Range").value_or(""), "bytes=4000-");
  EXPECT_EQ(text_of(runtime() / "m.bin"), data);
}

TEST_F(InstallTest, EverySourceIsTriedThreeTimesThenTheTaskFails) {
  const std::string data = pattern(10);
  // A port nothing listens on, so the first source of each record never connects.
  const std::uint16_t dead = testing::unused_port();
  struct Case {
    const char* name;
    Route route;
    std::string last;  // with {host} and {url} filled in below
  };
  // The cases are a 503, a short body with no length, and a declared length of 10 with only 5
  // bytes before the close. The closing message names the live source's last failure and counts
  // three attempts.
  const Case cases[] = {
      {"status", [](auto&, FakeConnection& c) { c.respond(503); }, "HTTP 503 Service Unavailable（{host}）"},
      {"short", [&](auto&, FakeConnection& c) { c.write_head(200); c.write(data.substr(0, 5)); c.close(); },
       "下到 5 就断了（应到 10）——重试会续传"},
      {"cut", [&](auto&, FakeConnection& c) { c.write_head(200, {{"Content-Length", "10"}}); c.write(data.substr(0, 5)); c.close(); },
       "传输中断（{host}）：error reading response body for url ({url})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(runtime());
    app_ = std::make_shared<platform::FakeApp>();
    std::string target = std::string("/") + k.name;
    route(target, k.route);
    std::string dead_url = "http://127.0.0.1:" + std::to_string(dead) + "/x";
    manifest(doc("1", {record("model", {dead_url, server_.url(target)}, sha256_hex(data), 10, "file", "m.bin")}));

    run(options());

    std::string last = k.last;
    // Fills in the placeholders with the live server's host and this case's URL.
    if (auto p = last.find("{host}"); p != std::string::npos) last.replace(p, 6, host());
    if (auto p = last.find("{url}"); p != std::string::npos) last.replace(p, 5, server_.url(target));
    EXPECT_EQ(closing_text(), "「model」下载失败：" + last + "（第 3/3 次尝试）——所有下载源都没连上，检查网络或展开「手动指引」");
    // Three requests reach the live source, one for each attempt.
    EXPECT_EQ(requests_to(target).size(), 3u);
    // Nothing past the announced size reaches the part file.
    EXPECT_LE(fs::exists(part("model")) ? fs::file_size(part("model")) : 0u, 10u);
    EXPECT_FALSE(fs::exists(runtime() / ".version"));
  }

  // A source that sends more than the manifest says is not asked again, and its sentence stands
  // alone: it was reached, and its file is not the one listed.
  {
    fs::remove_all(runtime());
    app_ = std::make_shared<platform::FakeApp>();
    // 20 bytes against a listed 10. The source is not retried, the part is removed, and the
    // message gives the smallest amount it saw.
    route("/long", [&](auto&, FakeConnection& c) { c.respond(200, data + "0123456789"); });
    std::string dead_url = "http://127.0.0.1:" + std::to_string(dead) + "/x";
    manifest(doc("1", {record("model", {dead_url, server_.url("/long")}, sha256_hex(data), 10, "file", "m.bin")}));
    run(options());
    EXPECT_EQ(closing_text(), "「model」下载失败：" + host() +
                                  " 发来的数据比清单写的多（至少 20 字节，应为 10）——这个下载源的文件和清单对不上");
    EXPECT_EQ(requests_to("/long").size(), 1u);
    EXPECT_FALSE(fs::exists(part("model")));
    EXPECT_FALSE(fs::exists(runtime() / ".version"));
  }

  // The first source's own failure, when it is the last one tried.
  fs::remove_all(runtime());
  app_ = std::make_shared<platform::FakeApp>();
  std::string dead_url = "http://127.0.0.1:" + std::to_string(dead) + "/x";
  // With only the dead source, the message is the connection failure. The digest `"00"` and the
  // kind `"zip"` are never reached.
  manifest(doc("1", {record("model", {dead_url}, "00", 10, "zip", "m")}));
  run(options());
  EXPECT_EQ(closing_text(), "「model」下载失败：连不上 127.0.0.1:" + std::to_string(dead) +
                                "：error sending request for url (" + dead_url +
                                ")（第 3/3 次尝试）——所有下载源都没连上，检查网络或展开「手动指引」");
}

TEST_F(InstallTest, NoSourcesFailsAtOnceEvenWithACompletePart) {
  const std::string data = pattern(10);
  // With no URLs the task fails at once. The complete part on disk is not looked at, so the source
  // check comes first.
  manifest(doc("1", {record("model", {}, sha256_hex(data), 10, "file", "m.bin")}));
  ASSERT_TRUE(create_dirs(runtime() / ".download"));
  ASSERT_TRUE(write_file(part("model"), data));
  run(options());
  EXPECT_EQ(closing_text(), "「model」下载失败：清单里没有它的下载地址（服务端配置问题）");
}

TEST_F(InstallTest, DigestsAreComparedWithoutCaseOrSurroundingSpace) {
  const std::string data = pattern(100);
  const std::string hex = sha256_hex(data);
  std::string upper = hex;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Upper case, surrounding spaces, and tab with CRLF all match, since the comparison ignores case
  // and trims white space.
  for (const std::string& given : {upper, "  " + hex + "\n", "\t" + upper + "\r\n"}) {
    fs::remove_all(runtime());
    app_ = std::make_shared<platform::FakeApp>();
    Json c = component("model", data, "file", "m.bin");
    c["sha256"] = given;
    manifest(doc("1", {c}));
    run(options());
    EXPECT_EQ(closing_text(), "done 1") << given;
  }
}

TEST_F(InstallTest, AMismatchDeletesThePartAndTheNextTaskStartsOver) {
  const std::string data = pattern(100);
  Json c = component("model", data, "file", "m.bin");
  c["sha256"] = sha256_hex("something else");
  manifest(doc("1", {c}));
  run(options());
  // A digest mismatch removes the part and places nothing.
  EXPECT_EQ(closing_text(), "「model」校验不符（下载损坏）——已自动清理，再点一次「一键配齐」会重新下");
  EXPECT_FALSE(fs::exists(part("model")));
  EXPECT_FALSE(fs::exists(runtime() / "m.bin"));

  app_ = std::make_shared<platform::FakeApp>();
  c["sha256"] = sha256_hex(data);
  manifest(doc("1", {c}));
  run(options());
  EXPECT_EQ(closing_text(), "done 1");
  auto reqs = requests_to("/model");
  ASSERT_EQ(reqs.size(), 2u);
  // Two requests across both runs, and the second has no Range, so the next task starts from zero.
  EXPECT_FALSE(reqs[1].header("Range"));
}

TEST_F(InstallTest, SkippedComponentsReportOkAndTheVersionIsStillWritten) {
  Json a = component("python", "p", "zip", "python");
  Json b = component("model", pattern(30), "zip", "models");
  manifest(doc("3", {a, b}));
  // The order of the skip list does not matter. Each skipped component reports `"ok"` with its
  // listed bytes as `done` and `total`.
  run(options({"model", "python"}));
  EXPECT_EQ(records(), (std::vector<std::string>{stage("python", "ok", 100, 1, 1), stage("model", "ok", 100, 30, 30),
                                                 R"({"t":"done","version":"3"})"}));
  // Only the manifest was requested.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(text_of(runtime() / ".version"), "3");
}

TEST_F(InstallTest, ManifestAndSkipListFailures) {
  const std::string murl = server_.url("/runtime/runtime-manifest.json");
  Json ok_component = record("python", {}, "a", 1, "zip", "python");
  struct Case {
    const char* name;
    Route manifest;
    std::vector<std::string> skip;
    std::string msg;
  };
  // Makes a route that answers 200 with the given text.
  auto body = [](std::string text) { return [text](auto&, FakeConnection& c) { c.respond(200, text); }; };
  // Each of these failures ends the task before any component, with a single error record. A 16
  // MiB cap cuts off the endless body. A dest of `"../x"` is refused while parsing. An empty
  // component list is reported before the skip list is checked. Skip ids are compared with case,
  // and the first unknown id is named.
  const Case cases[] = {
      {"status", [](auto&, FakeConnection& c) { c.respond(404, "nope"); }, {}, "运行时清单下载失败（HTTP 404 Not Found）——稍后重试"},
      {"endless", [](auto&, FakeConnection& c) { c.write_head(200); c.write_endless(std::string(64 * 1024, ' ')); }, {},
       "运行时清单超过 16 MiB，已停止读取（服务端配置问题）"},
      {"not json", body("<html>"), {}, "运行时清单解析失败：error decoding response body（服务端配置问题）"},
      {"missing", body(R"({"version":"1"})"), {}, "运行时清单解析失败：missing field `components`（服务端配置问题）"},
      {"dest", body(R"({"version":"1","components":[{"id":"x","urls":[],"sha256":"a","bytes":1,"dest":"../x"}]})"), {},
       "运行时清单解析失败：invalid dest `../x` of component `x`（服务端配置问题）"},
      {"empty wins", body(R"({"version":"1","components":[]})"), {"bogus"}, "运行时清单是空的（服务端配置问题）"},
      {"case", body(doc("1", {ok_component}).dump()), {"python", "Python"}, "未知组件 id：Python"},
      {"unknown", body(doc("1", {ok_component}).dump()), {"nope", "bogus"}, "未知组件 id：nope"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app_ = std::make_shared<platform::FakeApp>();
    route("/runtime/runtime-manifest.json", k.manifest);
    run(options(k.skip));
    EXPECT_EQ(records(), (std::vector<std::string>{dump(Json{{"t", "error"}, {"msg", k.msg}})}));
  }
  // The work folders exist even though every case failed at the manifest, so they are made before
  // it is fetched.
  EXPECT_TRUE(fs::is_directory(runtime() / ".download"));
  EXPECT_TRUE(fs::is_directory(runtime() / ".staging"));
  // The refused `"../x"` left nothing beside the runtime folder.
  EXPECT_FALSE(fs::exists(tmp_.path() / "x"));

  app_ = std::make_shared<platform::FakeApp>();
  Options o = options();
  const std::uint16_t dead = testing::unused_port();
  // A manifest URL on a dead port gives the "cannot fetch" message with host and cause.
  o.manifest_url = "http://127.0.0.1:" + std::to_string(dead) + "/runtime/runtime-manifest.json";
  run(o);
  EXPECT_EQ(closing_text(), "拿不到运行时清单（127.0.0.1:" + std::to_string(dead) + "）：error sending request for url (" +
                                o.manifest_url + ")——检查网络，或展开面板里的「手动指引」");

  // The work folders cannot be made: the runtime folder is a file.
  app_ = std::make_shared<platform::FakeApp>();
  o = options();
  // The runtime folder path is a regular file, so making the work folders fails before any
  // request.
  o.runtime_dir = tmp_.path() / "file";
  ASSERT_TRUE(write_file(o.runtime_dir, "x"));
  run(o);
  EXPECT_TRUE(closing_text().starts_with("建运行时目录失败：")) << closing_text();
  EXPECT_TRUE(closing_text().ends_with("（磁盘可能满了）")) << closing_text();
}

TEST_F(InstallTest, AFailedPlacementLeavesNoWorkFilesAndNothingOutside) {
  struct Case {
    const char* name;
    std::string data;
    std::string inner;
  };
  // Entries that escape the folder, or link elsewhere, fail placement after the download has been
  // verified.
  const Case cases[] = {
      {"dot-dot", make_zip({{"ok.txt", "x"}, {"../../evil.txt", "evil", ZipMethod::Deflate}}),
       "解压失败：条目路径越出目标文件夹：../../evil.txt（下载可能损坏）"},
      {"link", make_zip({{"evil", "/etc", ZipMethod::Store, 0120777}}), "解压失败：不接受符号链接条目：evil（下载可能损坏）"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app_ = std::make_shared<platform::FakeApp>();
    manifest(doc("1", {component("ffmpeg", k.data, "zip", "ffmpeg")}));
    run(options());
    // After a failed placement there is no part, staging entry, destination or `.version`, and
    // nothing outside.
    EXPECT_EQ(closing_text(), "「ffmpeg」安装就位失败：" + k.inner);
    EXPECT_FALSE(fs::exists(part("ffmpeg")));
    EXPECT_FALSE(fs::exists(runtime() / ".staging" / "ffmpeg"));
    EXPECT_FALSE(fs::exists(runtime() / "evil.txt"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(runtime() / "ffmpeg"));
    EXPECT_FALSE(fs::exists(runtime() / ".version"));
  }

  app_ = std::make_shared<platform::FakeApp>();
  manifest(doc("1", {component("model", "not an archive", "zip", "models")}));
  run(options());
  EXPECT_TRUE(closing_text().starts_with("「model」安装就位失败：压缩包打不开：")) << closing_text();

  // An archive that unpacks to more than ten times its listed size is stopped there.
  EXPECT_FALSE(fs::exists(part("model")));
  app_ = std::make_shared<platform::FakeApp>();
  // 4 MiB of zeros deflate to a small archive, and the component's listed bytes equal that
  // archive's size. The limit in the message is therefore ten times the archive's size.
  const std::string bomb = make_zip({{"zeros.bin", std::string(4 * 1024 * 1024, '\0'), ZipMethod::Deflate}});
  manifest(doc("1", {component("model", bomb, "zip", "models")}));
  run(options());
  EXPECT_EQ(closing_text(), "「model」安装就位失败：解压出的内容超过 " + std::to_string(bomb.size() * 10) +
                                " 字节的上限，已停止解压（压缩包可能有问题）");
  EXPECT_FALSE(fs::exists(part("model")));
  EXPECT_FALSE(fs::exists(runtime() / ".staging" / "model"));
  EXPECT_FALSE(fs::exists(runtime() / "models"));
}

TEST_F(InstallTest, ASecondStartWhileOneRunsIsRefused) {
  std::atomic<bool> release{false};
  route("/runtime/runtime-manifest.json", [&](auto&, FakeConnection& c) {
    // The manifest answer is held until `release`, which keeps the first task running.
    c.wait([&] { return release.load(); });
    c.respond(200, R"({"version":"5","components":[{"id":"python","urls":[],"sha256":"","bytes":0,"dest":"p"}]})");
  });
  ASSERT_TRUE(start_install(options({"python"}), flags_, app_emitter(app_)));
  auto second = start_install(options(), flags_, app_emitter(app_));
  ASSERT_FALSE(second);
  // The refused start emits no records of its own.
  EXPECT_EQ(second.error(), kBusyText);
  EXPECT_TRUE(records().empty());
  release = true;
  ASSERT_TRUE(wait_closing());
  // `python` is skipped with 0 listed bytes, so its `"ok"` record shows 0 of 0.
  EXPECT_EQ(records(), (std::vector<std::string>{stage("python", "ok", 100, 0, 0), R"({"t":"done","version":"5"})"}));
  EXPECT_FALSE(flags_.running);
  // One request in all: the refused start never fetched anything.
  EXPECT_EQ(server_.request_count(), 1u);

  // A stop while idle is cleared by the next start.
  flags_.cancel = true;
  app_ = std::make_shared<platform::FakeApp>();
  ASSERT_TRUE(start_install(options({"python"}), flags_, app_emitter(app_)));
  ASSERT_TRUE(wait_closing());
  EXPECT_EQ(closing_text(), "done 5");
}

TEST_F(InstallTest, StopDuringADownloadKeepsThePartForTheNextTask) {
  const std::string data = pattern(2 * 1024 * 1024);
  Json c = component("model", data, "file", "m.bin");
  route("/model", [&](auto&, FakeConnection& conn) {
    // The answer announces the full 2 MiB, sends 600 KiB, then stalls, so only a stop ends the
    // download.
    conn.write_head(200, {{"Content-Length", std::to_string(data.size())}});
    conn.write(std::string_view(data).substr(0, 600 * 1024));
    conn.hold();  // until the client gives up
  });
  manifest(doc("1", {c}));
  ASSERT_TRUE(start_install(options(), flags_, app_emitter(app_)));
  // Two records are the download start and one progress record, so at least 512 KiB have arrived
  // before the stop is set.
  ASSERT_TRUE(app_->wait_for([&] { return records().size() >= 2; }, std::chrono::seconds(20)));
  EXPECT_NE(records()[1].find(R"("state":"download")"), std::string::npos) << records()[1];
  flags_.cancel = true;
  ASSERT_TRUE(wait_closing());
  EXPECT_EQ(closing_text(), kCancelText);
  EXPECT_EQ(requests_to("/model").size(), 1u);
  const std::uint64_t kept = fs::file_size(part("model"));
  // What was received stays in the part: at least 512 KiB, no more than was sent, and an exact
  // prefix of the data.
  EXPECT_GE(kept, 512u * 1024);
  EXPECT_LE(kept, 600u * 1024);
  EXPECT_EQ(text_of(part("model")), data.substr(0, kept));

  app_ = std::make_shared<platform::FakeApp>();
  route("/model", serve(data));
  ASSERT_TRUE(start_install(options(), flags_, app_emitter(app_)));
  ASSERT_TRUE(wait_closing());
  EXPECT_EQ(closing_text(), "done 1");
  // The next task resumes at the kept length.
  EXPECT_EQ(requests_to("/model").back().header("Range").value_or(""), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(text_of(runtime() / "m.bin"), data);
}

// A stop is looked at while the manifest is fetched, before each attempt and after each received
// piece: with the flag already set, the task ends before any component is looked at.
TEST_F(InstallTest, AStopSeenBeforeTheFirstAttempt) {
  const std::string data = pattern(100);
  struct Case {
    const char* name;
    std::vector<std::string> skip;
    bool complete_part;
    std::vector<std::string> records;
  };
  const std::string cancelled = dump(Json{{"t", "error"}, {"msg", kCancelText}});
  // Whether every component is skipped, one needs fetching, or its part is complete, the only
  // record is the cancellation. No `"ok"` record is emitted.
  const Case cases[] = {
      {"all skipped", {"model"}, false, {cancelled}},
      {"to fetch", {}, false, {cancelled}},
      {"complete part", {}, true, {cancelled}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(runtime());
    app_ = std::make_shared<platform::FakeApp>();
    manifest(doc("1", {component("model", data, "file", "m.bin")}));
    ASSERT_TRUE(create_dirs(runtime() / ".download"));
    if (k.complete_part) {
      ASSERT_TRUE(write_file(part("model"), data));
    }
    flags_.cancel = true;
    run(options(k.skip));
    EXPECT_EQ(records(), k.records);
    EXPECT_TRUE(requests_to("/model").empty());
    // A complete part is kept, and none is created otherwise.
    EXPECT_EQ(fs::exists(part("model")), k.complete_part);
  }
}

TEST_F(InstallTest, AStalledManifestGivesUpAndAStopReachesIt) {
  const std::string stalled = "拿不到运行时清单（" + host() + "）：1 秒没有收到任何数据——检查网络，或展开面板里的「手动指引」";
  struct Case {
    const char* name;
    Route manifest;
  };
  // Either no head at all, or a head and 11 bytes of a 100-byte body, then nothing more.
  const Case cases[] = {
      {"no head", [](auto&, FakeConnection& c) { c.hold(); }},
      {"half a body",
       [](auto&, FakeConnection& c) {
         c.write_head(200, {{"Content-Length", "100"}});
         c.write(R"({"version":)");
         c.hold();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app_ = std::make_shared<platform::FakeApp>();
    route("/runtime/runtime-manifest.json", k.manifest);
    Options o = options();
    // A 200 ms stall limit lets the stalled fetch give up well within the time bound below.
    o.stall_limit = std::chrono::milliseconds(200);
    auto begun = std::chrono::steady_clock::now();
    run(o);
    EXPECT_EQ(closing_text(), stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  }

  // With the default stall limit, a stop ends the waiting task at once.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    app_ = std::make_shared<platform::FakeApp>();
    route("/runtime/runtime-manifest.json", k.manifest);
    const std::size_t asked = requests_to("/runtime/runtime-manifest.json").size();
    ASSERT_TRUE(start_install(options(), flags_, app_emitter(app_)));
    // The stop is set only once the request has reached the server, so it arrives while the task
    // waits for data.
    ASSERT_TRUE(app_->wait_for([&] { return requests_to("/runtime/runtime-manifest.json").size() > asked; },
                               std::chrono::seconds(20)));
    flags_.cancel = true;  // what runtime_stop does
    ASSERT_TRUE(wait_closing());
    EXPECT_EQ(records(), (std::vector<std::string>{dump(Json{{"t", "error"}, {"msg", kCancelText}})}));
    EXPECT_FALSE(flags_.running);
  }
}

TEST_F(InstallTest, ATransferThatDeliversNothingCountsAsFailed) {
  const std::string data = pattern(100);
  Json c = component("model", data, "file", "m.bin");
  // Every attempt gets 10 of 100 bytes and then stalls.
  route("/model", [&](auto&, FakeConnection& conn) {
    conn.write_head(200, {{"Content-Length", "100"}});
    conn.write(std::string_view(data).substr(0, 10));
    conn.hold();
  });
  manifest(doc("1", {c}));
  Options o = options();
  o.stall_limit = std::chrono::milliseconds(200);
  run(o);
  EXPECT_EQ(closing_text(), "「model」下载失败：传输中断（" + host() +
                                "）：1 秒没有收到任何数据（第 3/3 次尝试）——所有下载源都没连上，检查网络或展开「手动指引」");
  auto reqs = requests_to("/model");
  ASSERT_EQ(reqs.size(), 3u);
  // The third attempt resumes from the 10 bytes kept, with `"bytes=10-"`.
  EXPECT_EQ(reqs[2].header("Range").value_or(""), "bytes=10-");
}

TEST_F(InstallTest, FailuresOfTheLaterStepsEndTheTaskWithTheirTexts) {
  const std::string data = pattern(100);
  const std::string all_sources = "——所有下载源都没连上，检查网络或展开「手动指引」";
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::function<void()> prepare;
    std::string msg;
    bool part_kept;
  };
  // With 0 listed bytes nothing is fetched, and reading back the absent part fails. A folder where
  // the part goes makes writing fail three times and stays. A non-empty folder where the file
  // goes, or at `.version`, makes those steps fail.
  const Case cases[] = {
      // Nothing to download and nothing downloaded: the read-back fails.
      {"read back", 0, [] {}, "「model」读回校验失败：No such file or directory (os error 2)", false},
      {"part file", 100, [&] { ASSERT_TRUE(create_dirs(part("model"))); },
       "「model」下载失败：写临时文件失败：Is a directory (os error 21)（磁盘可能满了）（第 3/3 次尝试）" + all_sources, true},
      // The file cannot replace a folder that is not empty.
      {"place", 100, [&] { ASSERT_TRUE(create_dirs(runtime() / "m.bin" / "in")); },
       "「model」安装就位失败：复制到目标位置失败：Invalid argument (os error 22)", false},
      {"version", 100, [&] { ASSERT_TRUE(create_dirs(runtime() / ".version" / "in")); },
       "写版本标记失败：Is a directory (os error 21)", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(runtime());
    app_ = std::make_shared<platform::FakeApp>();
    Json c = component("model", data, "file", "m.bin");
    c["bytes"] = k.bytes;
    // With 0 listed bytes the digest of empty input is used, so only the read-back can fail.
    if (k.bytes == 0) c["sha256"] = sha256_hex("");
    manifest(doc("1", {c}));
    ASSERT_TRUE(create_dirs(runtime() / ".download"));
    k.prepare();
    run(options());
    EXPECT_EQ(records().back(), dump(Json{{"t", "error"}, {"msg", k.msg}}));
    EXPECT_EQ(fs::exists(part("model")), k.part_kept);
    // A `.version` may exist only as the folder that was put in its way.
    EXPECT_FALSE(fs::exists(runtime() / ".version") && fs::is_regular_file(runtime() / ".version"));
    EXPECT_FALSE(flags_.running);
  }
}

// The manifest and the downloads over TLS, trusting a certificate made for the test; without it
// the server is not trusted and nothing is fetched.
TEST_F(InstallTest, FetchesAndResumesOverHttps) {
  std::vector<std::unique_ptr<EnvGuard>> no_proxy;
  // Each proxy variable is held by an `EnvGuard` with no value, so the client is not sent through
  // a proxy on its way to 127.0.0.1.
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    no_proxy.push_back(std::make_unique<EnvGuard>(n, std::nullopt));
  // The TLS front answers on its own port and passes requests on to the same server, so
  // `requests_to` still sees them.
  testing::TlsFront front{server_.port()};
  const std::string data = pattern(700 * 1024);
  route("/model", serve(data));
  manifest(doc("4", {record("model", {front.url("/model")}, sha256_hex(data), data.size(), "file", "m.bin")}));
  ASSERT_TRUE(create_dirs(runtime() / ".download"));
  ASSERT_TRUE(write_file(part("model"), data.substr(0, 5000)));

  Options o = options();
  o.manifest_url = front.url("/runtime/runtime-manifest.json");
  run(o);
  // Without the test's CA the fetch fails at the manifest, and `/model` is never asked for.
  EXPECT_EQ(closing_text(), "拿不到运行时清单（127.0.0.1:" + std::to_string(front.port()) +
                                "）：error sending request for url (" + o.manifest_url +
                                ")——检查网络，或展开面板里的「手动指引」");
  EXPECT_TRUE(requests_to("/model").empty());

  app_ = std::make_shared<platform::FakeApp>();
  // Trusting the CA file lets both fetches succeed, and the download resumes from the 5000-byte
  // part.
  o.ca_file = front.ca_file();
  run(o);
  EXPECT_EQ(closing_text(), "done 4");
  EXPECT_EQ(text_of(runtime() / "m.bin"), data);
  auto reqs = requests_to("/model");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Range").value_or(""), "bytes=5000-");
}

TEST(InstallCommands, BusyRejectionAndStopThroughTheCommandTable) {
  // The process-wide flags are shared by the commands, so this test sets them and resets them
  // before it ends.
  Flags& flags = process_flags();
  auto app = std::make_shared<platform::FakeApp>();
  CommandContext ctx{app, nullptr};
  flags.running = true;
  // While `running` is set, `runtime_install` is refused with the busy text and starts nothing.
  auto busy = run_command("runtime_install", Json{{"skip", {"python"}}}, ctx);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "配齐任务已经在跑了，等它完成或点停止");
  flags.running = false;

  // `runtime_stop` only sets `cancel` and returns null. It emits no event.
  auto stopped = run_command("runtime_stop", Json::object(), ctx);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is_null());
  EXPECT_TRUE(flags.cancel);
  flags.cancel = false;
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace velkor::installer
