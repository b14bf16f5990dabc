/*
 * Checks `extract_zip`, `unpack_limit` and `fix_python_pth` on archives that `make_zip` builds in
 * memory and `write_zip` stores as `a.zip` in a temporary folder. `text_of` yields `"<missing>"`
 * for an absent file, so a missing output never compares equal to empty content. The cases cover
 * every compression method and the executable bit, refused entries (escaping, backslash and
 * absolute paths, symbolic links and a bad CRC), a size limit counted across all entries, and
 * input that is not an archive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs.h"
#include "installer/zip_fixture.h"
#include "runtime/installer.h"
#include "support/test_support.h"

namespace velkor::installer {
namespace {

using testing::make_zip;
using testing::ZipEntry;
using testing::ZipMethod;

std::string text_of(const fs::path& p) { return read_file(p).value_or("<missing>"); }

fs::path write_zip(const TempDir& tmp, const std::vector<ZipEntry>& entries) {
  fs::path p = tmp.path() / "a.zip";
  EXPECT_TRUE(write_file(p, make_zip(entries)));
  return p;
}

TEST(ExtractZip, ReadsEveryCompressionMethodAndKeepsModes) {
  TempDir tmp;
  std::string big(200000, 'a');
  // Every seventh byte is varied so the compressors still shrink the data while a wrong byte in
  // any stretch shows up.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  const std::vector<ZipEntry> entries = {
      {"dir/", "", ZipMethod::Store, 040755},
      {"dir/stored.txt", "stored", ZipMethod::Store},
      {"dir/deflate.txt", big, ZipMethod::Deflate},
      {"bzip2.txt", big + "b", ZipMethod::Bzip2},
      {"lzma.txt", big + "l", ZipMethod::Lzma},
      {"xz.txt", big + "x", ZipMethod::Xz},
      {"deep/er/zstd.txt", big + "z", ZipMethod::Zstd},
      {"bin/tool", "#!/bin/sh\n", ZipMethod::Deflate, 0100755},
  };
  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  auto r = extract_zip(write_zip(tmp, entries), out);
  ASSERT_TRUE(r) << r.error();
  for (const ZipEntry& e : entries) {
    // Directory entries have no content to compare.
    if (e.name.ends_with("/")) continue;
    EXPECT_EQ(text_of(out / e.name), e.data) << e.name;
  }
  struct stat st{};
  ASSERT_EQ(::stat((out / "bin/tool").c_str(), &st), 0);
  // The `0100755` mode given to `bin/tool` must leave the file executable after extraction.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(ExtractZip, RefusesEntriesThatLeaveTheFolderLinksAndBadChecksums) {
  struct Case {
    ZipEntry entry;
    std::string error;
  };
  // The backslash case expects the message to show `"../evil.txt"`, so backslashes are read as
  // path separators. An absolute path and a mode of `0120777`, a symbolic link, are refused as
  // well.
  const Case cases[] = {
      {{"../evil.txt", "x"}, "解压失败：条目路径越出目标文件夹：../evil.txt（下载可能损坏）"},
      {{"a/../../evil.txt", "x"}, "解压失败：条目路径越出目标文件夹：a/../../evil.txt（下载可能损坏）"},
      {{"..\\evil.txt", "x"}, "解压失败：条目路径越出目标文件夹：../evil.txt（下载可能损坏）"},
      {{"/tmp/evil.txt", "x"}, "解压失败：条目路径越出目标文件夹：/tmp/evil.txt（下载可能损坏）"},
      {{"link", "/etc/passwd", ZipMethod::Store, 0120777}, "解压失败：不接受符号链接条目：link（下载可能损坏）"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // The target sits two levels down, so an escape through `".."` would land in `out` or in the
    // temporary folder itself, the places checked below.
    fs::path out = tmp.path() / "out" / "in";
    fs::create_directories(out);
    // A good entry comes first, so the refusal happens partway through the archive.
    auto r = extract_zip(write_zip(tmp, {{"ok.txt", "fine"}, c.entry}), out);
    ASSERT_FALSE(r) << c.entry.name;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "evil.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_FALSE(fs::is_symlink(out / "link"));
  }

  TempDir tmp;
  ZipEntry bad{"bad.txt", std::string(5000, 'q'), ZipMethod::Deflate};
  // Only the fixed start and end of the message are checked; the middle part is not.
  bad.bad_crc = true;
  auto r = extract_zip(write_zip(tmp, {bad}), tmp.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("解压失败：")) << r.error();
  EXPECT_TRUE(r.error().ends_with("（下载可能损坏）")) << r.error();
}

TEST(ExtractZip, StopsPastItsLimitAcrossEntries) {
  TempDir tmp;
  // The limit counts unpacked bytes, not archive size. A limit of 2 MiB − 1 = 2097151 is passed
  // while writing `b.bin`, and exactly 2 MiB is allowed, so the limit is inclusive.
  const std::string mib(1024 * 1024, '\0');  // a few kilobytes once deflated
  const std::vector<ZipEntry> entries = {{"a.bin", mib, ZipMethod::Deflate}, {"b.bin", mib, ZipMethod::Bzip2}};
  fs::path zip = write_zip(tmp, entries);
  EXPECT_LT(fs::file_size(zip), 64u * 1024);

  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  auto r = extract_zip(zip, out, 2 * mib.size() - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "解压出的内容超过 2097151 字节的上限，已停止解压（压缩包可能有问题）");

  // The output folder is emptied so the second run does not meet what the first one left behind.
  fs::remove_all(out);
  fs::create_directories(out);
  auto exact = extract_zip(zip, out, 2 * mib.size());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::file_size(out / "b.bin"), mib.size());
}

TEST(ExtractZip, UnpackLimitIsTenTimesTheListedSize) {
  // The limit is ten times the listed size. A listed size of 0, or one whose tenfold would
  // overflow 64 bits, falls back to `kUnlistedUnpackLimit` (4 GiB). `UINT64_MAX / 10 * 10` still
  // fits.
  EXPECT_EQ(unpack_limit(1000), 10000u);
  EXPECT_EQ(unpack_limit(0), kUnlistedUnpackLimit);
  EXPECT_EQ(unpack_limit(UINT64_MAX / 10), UINT64_MAX / 10 * 10);
  EXPECT_EQ(unpack_limit(UINT64_MAX / 10 + 1), kUnlistedUnpackLimit);
  EXPECT_EQ(kUnlistedUnpackLimit, 4294967296u);
}

TEST(ExtractZip, SomethingElseIsNotAnArchive) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path() / "a.zip", "this is not a zip archive at all"));
  auto r = extract_zip(tmp.path() / "a.zip", tmp.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("压缩包打不开：")) << r.error();
}

TEST(FixPythonPth, RewritesOnlyTheInterpretersPathFilesAtTopLevel) {
  TempDir tmp;
  const fs::path d = tmp.path();
  // Only top-level `python*._pth` files are rewritten. CRLF becomes LF, `"."` and
  // `"site-packages"` are added, and `"import site"` is uncommented. `python3._pth` holding
  // `"old"` comes out with `"python3.zip"` from its own name. The other file, the exe and the
  // subfolder's file are untouched.
  ASSERT_TRUE(write_file(d / "python311._pth", "python311.zip\r\n#import site\r\n"));
  ASSERT_TRUE(write_file(d / "python3._pth", "old"));
  ASSERT_TRUE(write_file(d / "python.exe", "exe"));
  ASSERT_TRUE(write_file(d / "other._pth", "keep"));
  fs::create_directories(d / "sub");
  ASSERT_TRUE(write_file(d / "sub" / "python312._pth", "keep"));
  ASSERT_TRUE(fix_python_pth(d));
  EXPECT_EQ(text_of(d / "python311._pth"), "python311.zip\n.\nsite-packages\nimport site\n");
  EXPECT_EQ(text_of(d / "python3._pth"), "python3.zip\n.\nsite-packages\nimport site\n");
  EXPECT_EQ(text_of(d / "python.exe"), "exe");
  EXPECT_EQ(text_of(d / "other._pth"), "keep");
  EXPECT_EQ(text_of(d / "sub" / "python312._pth"), "keep");
}

}  // namespace
}  // namespace velkor::installer
