/*
 * Tests how the clip folder resolves relative paths, how its commands answer and fail, and how
 * `source_fingerprint` hashes a file. The `ClipFolder` fixture points XDG_DATA_HOME into a
 * temporary folder, so the clip folder lands under data/team.velkor.client/clip. Its `call()` runs
 * a named command through `run_command` with a fake app. Paths are checked both by calling
 * `clip_join` directly and through the `clip_write`, `clip_read` and `clip_list_dirs` commands. A
 * write cut short by a full disk must leave the old file whole. The fingerprint is compared with
 * the same sampled SHA-256 computed by a Python child process.
 */
#include "sidecar/clip_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "core/fs.h"
#include "core/process.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace velkor {
namespace {

// Member order matters: `tmp` is built first and the guard sets XDG_DATA_HOME before `clip` is
// computed and before any command runs. The members are destroyed in reverse order, so the guard
// goes before the temporary folder.
struct ClipFolder {
  TempDir tmp;
  EnvGuard data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  fs::path clip = tmp.path() / "data" / "team.velkor.client" / "clip";
  CommandContext ctx{std::make_shared<platform::FakeApp>(), std::make_shared<CaptureState>()};
  Result<Json> call(std::string_view name, Json args) { return run_command(name, args, ctx); }
};

TEST(ClipRelativePath, Table) {
  ClipFolder f;
  // The links below are laid into the clip folder, so it is opened first from the fixture's
  // XDG_DATA_HOME.
  ASSERT_TRUE(open_clip_dir());
  fs::create_directories(f.tmp.path() / "outside");
  fs::create_directories(f.clip / "inner");
  // "out" leads to a real folder outside. "dangling_out" leads outside to a file that does not
  // exist, so a refusal cannot depend on the target existing. "in" and "round_trip" both resolve
  // back inside.
  fs::create_symlink(f.tmp.path() / "outside", f.clip / "out");
  fs::create_symlink("../outside/new.json", f.clip / "dangling_out");
  fs::create_symlink("inner", f.clip / "in");
  fs::create_symlink("../clip/inner", f.clip / "round_trip");
  struct Case {
    std::string rel;
    std::optional<std::string> joined;  // relative to the clip folder; none: refused
  } cases[] = {
      {"a/b.json", "a/b.json"},
      {"./x", "./x"},
      {"a\\b.json", "a/b.json"},
      {"a//b", "a//b"},
      {"..\\x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:\\x", std::nullopt},
      {"\\\\srv\\s", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"out/x.json", std::nullopt},
      {"out", std::nullopt},
      {"dangling_out", std::nullopt},
      {"in/x.json", "in/x.json"},
      {"round_trip/x.json", "round_trip/x.json"},
      {"ab:c", "ab:c"},
      {"a:b", std::nullopt},
  };
  // Backslashes become slashes. A single letter and a colon count as a drive, so "a:b" is refused
  // while "ab:c" is an ordinary name. An embedded NUL is refused, and so is "a/..", though it ends
  // at the folder itself. Links are judged by where they lead.
  for (const auto& c : cases) {
    auto got = clip_join(f.clip, c.rel);
    // The whole joined path is compared, so "a\\b.json" must come back as clip/a/b.json.
    if (c.joined) EXPECT_EQ(got, f.clip / *c.joined) << c.rel;
    else EXPECT_EQ(got, std::nullopt) << c.rel;
  }
}

TEST(ClipCommands, WriteReadAndTheirRefusals) {
  ClipFolder f;
  auto root = f.call("clip_root", Json::object());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, f.clip.string());

  // The content holds a non-ASCII character, so the write and read round-trip UTF-8 text
  // unchanged.
  auto written = f.call("clip_write", {{"rel", "VK-0101-abc/edit_list.json"}, {"content", "{\"a\":\"中\"}"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, f.clip.string() + "/VK-0101-abc/edit_list.json");
  EXPECT_EQ(f.call("clip_read", {{"rel", "VK-0101-abc\\edit_list.json"}}).value(), "{\"a\":\"中\"}");
  // A missing file is not an error: the read answers JSON null.
  EXPECT_EQ(f.call("clip_read", {{"rel", "missing.json"}}).value(), nullptr);

  // These bytes are not valid UTF-8, so the read must fail rather than hand back replaced text.
  ASSERT_TRUE(write_file(f.clip / "bad.txt", "\xff\xfe"));
  EXPECT_EQ(f.call("clip_read", {{"rel", "bad.txt"}}).error(), "读文件失败: stream did not contain valid UTF-8");
  // A folder at the path gives the OS error, not an outside-the-folder refusal.
  EXPECT_EQ(f.call("clip_read", {{"rel", "VK-0101-abc"}}).error(), "读文件失败: Is a directory (os error 21)");
  EXPECT_EQ(f.call("clip_write", {{"rel", "VK-0101-abc"}, {"content", ""}}).error(),
            "写文件失败: Is a directory (os error 21)");
  ASSERT_TRUE(write_file(f.clip / "file", ""));
  // A regular file where a parent folder is needed makes creating the folders fail with os error
  // 20.
  EXPECT_EQ(f.call("clip_write", {{"rel", "file/x.json"}, {"content", ""}}).error(), "建目录失败: Not a directory (os error 20)");

  // A link inside the clip folder that leads to its parent, outside the clip folder.
  fs::create_symlink(f.tmp.path(), f.clip / "up");
  // A lexical escape and an escape through a link both get the same refusal.
  EXPECT_EQ(f.call("clip_write", {{"rel", "../x"}, {"content", "x"}}).error(), kClipWriteOutside);
  EXPECT_EQ(f.call("clip_write", {{"rel", "up/x"}, {"content", "x"}}).error(), kClipWriteOutside);
  // Neither refused write left a file outside.
  EXPECT_FALSE(fs::exists(f.tmp.path() / "x"));
  EXPECT_EQ(f.call("clip_read", {{"rel", "C:\\x"}}).error(), kClipReadOutside);
  EXPECT_EQ(f.call("clip_list_dirs", {{"rel", "/etc"}}).error(), kClipListOutside);
}

// A FIFO in the clip folder once held a worker for ever: only regular files are read, and no more
// than the limit.
TEST(ClipCommands, ReadTakesOnlyRegularFilesUpToTheLimit) {
  ClipFolder f;
  // Running any command creates the clip folder, and mkfifo below needs it to exist.
  ASSERT_TRUE(f.call("clip_root", Json::object()));
  ASSERT_EQ(::mkfifo((f.clip / "pipe").c_str(), 0600), 0);
  // Opening a FIFO for reading would block until a writer came, so it must be refused before any
  // read.
  EXPECT_EQ(f.call("clip_read", {{"rel", "pipe"}}).error(), kClipReadNotAFileText);
  ASSERT_TRUE(write_file(f.clip / "big.md", std::string(kClipReadLimit + 1, 'a')));
  // The limit is inclusive: one byte over is refused, while exactly `kClipReadLimit` bytes are
  // read whole.
  EXPECT_EQ(f.call("clip_read", {{"rel", "big.md"}}).error(), kClipReadTooLargeText);
  ASSERT_TRUE(write_file(f.clip / "full.md", std::string(kClipReadLimit, 'a')));
  EXPECT_EQ(f.call("clip_read", {{"rel", "full.md"}}).value().get<std::string>().size(), kClipReadLimit);
  // A path through a regular file reads as missing (null), whereas a write through one fails with
  // os error 20.
  EXPECT_EQ(f.call("clip_read", {{"rel", "full.md/x"}}).value(), nullptr);
}

TEST(ClipCommands, AWriteThatRunsOutOfRoomLeavesTheOldFileWhole) {
  ClipFolder f;
  const std::string old_list = "{\"clips\":[{\"src\":\"a.mp4\",\"in\":1.5}],\"title\":\"批次\"}";
  ASSERT_TRUE(f.call("clip_write", {{"rel", "VK-1/edit_list.json"}, {"content", old_list}}));
  // through a link inside the folder, the file it names is replaced and the link stays
  fs::create_symlink("edit_list.json", f.clip / "VK-1" / "current.json");
  // With 0 bytes of room the write fails at once. With 10 it fails partway through the 20000
  // bytes.
  for (std::size_t room : {std::size_t{0}, std::size_t{10}}) {
    for (const char* rel : {"VK-1/edit_list.json", "VK-1/current.json"}) {
      {
        // The full disk is scoped, so space returns before the checks and the next round's writes.
        testing::FullDisk disk(room);
        auto r = f.call("clip_write", {{"rel", rel}, {"content", std::string(20000, 'x')}});
        ASSERT_FALSE(r) << rel;
        EXPECT_EQ(r.error(), "写文件失败: No space left on device (os error 28)");
      }
      // The old list is still whole, whether the write named the file itself or the link to it.
      EXPECT_EQ(read_file(f.clip / "VK-1" / "edit_list.json").value(), old_list) << rel;
      // Exactly the file and the link remain, so the failed write left no partial or temporary
      // file behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(f.clip / "VK-1"), fs::directory_iterator()), 2) << rel;
    }
  }
  // With space back, a write through the link replaces the file it names and keeps the link a
  // link.
  ASSERT_TRUE(f.call("clip_write", {{"rel", "VK-1/current.json"}, {"content", "{}"}}));
  EXPECT_TRUE(fs::is_symlink(f.clip / "VK-1" / "current.json"));
  EXPECT_EQ(read_file(f.clip / "VK-1" / "edit_list.json").value(), "{}");
}

TEST(ClipCommands, FolderErrors) {
  TempDir tmp;
  CommandContext ctx{std::make_shared<platform::FakeApp>(), std::make_shared<CaptureState>()};
  {
    // With both XDG_DATA_HOME and HOME unset, no data folder can be derived.
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    EXPECT_EQ(run_command("clip_root", Json::object(), ctx).error(), "找不到应用数据目录: unknown path");
  }
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().string());
  ASSERT_TRUE(create_dirs(tmp.path() / "team.velkor.client"));
  // A regular file where the clip folder belongs makes every command fail when creating the
  // folder.
  ASSERT_TRUE(write_file(tmp.path() / "team.velkor.client" / "clip", "a file in the way"));
  EXPECT_EQ(run_command("clip_read", {{"rel", "x"}}, ctx).error(), "创建剪辑目录失败: Not a directory (os error 20)");
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  // Both access and modification time are set. AT_SYMLINK_NOFOLLOW would set a link's own time
  // rather than its target's.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ClipCommands, ListDirsNewestFirstFoldersOnly) {
  ClipFolder f;
  ASSERT_TRUE(open_clip_dir());
  // Created out of order, so the answer's order comes from sorting by mtime.
  for (auto [name, t] : {std::pair{"old", 1000}, {"new", 3000}, {"mid", 2000}}) {
    fs::create_directories(f.clip / name);
    set_mtime(f.clip / name, t);
  }
  fs::create_directories(f.clip / "pre1970");
  // A time before 1970 is answered as mtimeMs 0. Other times are seconds × 1000, e.g. 3000 gives
  // 3000000.
  set_mtime(f.clip / "pre1970", -5);
  ASSERT_TRUE(write_file(f.clip / "file.json", ""));
  // Neither the regular file nor a link to a folder is listed; only real folders appear.
  fs::create_directory_symlink(f.clip / "new", f.clip / "link");
  auto list = f.call("clip_list_dirs", {{"rel", ""}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(dump(*list),
            R"([{"mtimeMs":3000000,"name":"new"},{"mtimeMs":2000000,"name":"mid"},{"mtimeMs":1000000,"name":"old"},)"
            R"({"mtimeMs":0,"name":"pre1970"}])");
  // A missing path or a file answers an empty array, not an error.
  EXPECT_EQ(f.call("clip_list_dirs", {{"rel", "missing"}}).value(), Json::array());
  EXPECT_EQ(f.call("clip_list_dirs", {{"rel", "file.json"}}).value(), Json::array());
  fs::create_directories(f.clip / "new" / "inner");
  EXPECT_EQ(f.call("clip_list_dirs", {{"rel", "./new"}}).value()[0]["name"], "inner");
}

// The fingerprint as Python computes it with hashlib.
std::string python_fingerprint(const fs::path& p) {
  // Above 786432 bytes (3 × 262144), three 256 KiB samples are hashed. For 3,000,001 bytes they
  // start at 0, 1,500,000 and 2,737,857. Smaller files are hashed whole. Either way the size is
  // appended as 8 little-endian bytes.
  const char* code =
      "import hashlib, os, struct, sys\n"
      "p = sys.argv[1]; size = os.path.getsize(p); h = hashlib.sha256()\n"
      "with open(p, 'rb') as f:\n"
      "    if size > 786432:\n"
      "        for off in (0, size // 2, size - 262144):\n"
      "            f.seek(off); h.update(f.read(262144))\n"
      "    else:\n"
      "        h.update(f.read())\n"
      "h.update(struct.pack('<Q', size)); print(h.hexdigest(), end='')\n";
  auto out = run_collect(SpawnSpec{"/usr/bin/python3", {"-c", code, p.string()}, current_environment()});
  // On a failed run the error text is returned, so the comparison fails showing it.
  return out ? out->out : out.error();
}

TEST(SourceFingerprint, MatchesPythonAroundTheWholeFileLimit) {
  TempDir tmp;
  // A fixed seed gives the same data on every run.
  std::mt19937 rng(7);
  // 786432 is the largest size hashed whole. At 786433 the samples start at 0, 393216 and 524289
  // and overlap.
  for (std::size_t size : {std::size_t{786'432}, std::size_t{786'433}, std::size_t{3'000'001}}) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    fs::path p = tmp.path() / ("f" + std::to_string(size));
    ASSERT_TRUE(write_file(p, data));
    auto fp = source_fingerprint(p);
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ((*fp)["fp"], python_fingerprint(p)) << size;
    EXPECT_EQ((*fp)["size"], size);
    EXPECT_EQ((*fp)["exists"], true);
    EXPECT_EQ((*fp)["mtimeMs"], mtime_ms(p));
  }
}

TEST(SourceFingerprint, SamplesDecideForLargeFilesAndTheSizeAlwaysCounts) {
  TempDir tmp;
  std::string a(2'000'000, 'a');
  std::string b = a;
  // The files differ only at a byte that no sample covers, so their fingerprints match.
  b[300'000] = 'b';  // outside the samples at 0, 1,000,000 and 1,737,856
  ASSERT_TRUE(write_file(tmp.path() / "a", a));
  ASSERT_TRUE(write_file(tmp.path() / "b", b));
  // `c`'s samples hold only 'a' as `a`'s do, so only the appended size tells the two apart.
  ASSERT_TRUE(write_file(tmp.path() / "c", a + "a"));
  auto fa = source_fingerprint(tmp.path() / "a").value()["fp"];
  EXPECT_EQ(source_fingerprint(tmp.path() / "b").value()["fp"], fa);
  EXPECT_NE(source_fingerprint(tmp.path() / "c").value()["fp"], fa);
}

TEST(SourceFingerprint, EmptyFileMissingPathAndFolder) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path() / "empty", ""));
  // The empty file is hashed whole, so the digest covers only the appended size.
  auto fp = source_fingerprint(tmp.path() / "empty");
  ASSERT_TRUE(fp);
  EXPECT_EQ((*fp)["fp"], "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");  // eight zero bytes
  EXPECT_EQ((*fp)["size"], 0);
  // A missing path and a folder both answer `{"exists":false}` rather than an error.
  EXPECT_EQ(dump(source_fingerprint(tmp.path() / "missing").value()), R"({"exists":false})");
  EXPECT_EQ(dump(source_fingerprint(tmp.path()).value()), R"({"exists":false})");
}

}  // namespace
}  // namespace velkor
