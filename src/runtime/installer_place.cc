// Verification and placement of a downloaded component: the digest, the ZIP extraction and the
// interpreter's path configuration files.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "runtime/installer.h"

namespace velkor::installer {
namespace {

// The read size for hashing: one mebibyte per read call, in a buffer allocated once per
// sha256_file call.
constexpr std::size_t kDigestBuffer = 1024 * 1024;

// Closes the descriptor when the scope ends, so every early return of sha256_file releases it; a
// negative fd is left alone.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// libarchive, loaded on the first extraction: it and the libraries it needs (XML, ICU, several
// compressors) would otherwise be loaded and linked at every start of every executable, the
// command runner's included, for a step that runs only when a component is installed.
struct Archive {
// Each name in this list becomes both a member pointer, typed from its declaration in archive.h,
// and a dlsym lookup, so any libarchive call extract_zip makes must be listed here.
#define VELKOR_ARCHIVE_FUNCTIONS(X)                                                                  \
  X(archive_error_string) X(archive_read_free) X(archive_write_free) X(archive_read_new)             \
  X(archive_write_disk_new) X(archive_read_support_format_zip_seekable) X(archive_write_disk_set_options) \
  X(archive_read_open_filename) X(archive_read_next_header) X(archive_entry_pathname)                \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_set_pathname)                 \
  X(archive_write_header) X(archive_read_data_block) X(archive_write_data_block)                    \
  X(archive_write_finish_entry) X(archive_write_close)
#define VELKOR_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  VELKOR_ARCHIVE_FUNCTIONS(VELKOR_ARCHIVE_POINTER)
#undef VELKOR_ARCHIVE_POINTER
};

// The library is opened by this soname; when it cannot be found, the dlopen failure text is the
// reason given.
constexpr const char* kArchiveLibrary = "libarchive.so.13";

// The loaded functions, or why the library could not be loaded (the same answer every time).
const Result<Archive>& archive_library() {
  // The function-local static runs the loader once; a failure is kept too, so later extractions
  // report the same error without trying the load again.
  static const Result<Archive> loaded = []() -> Result<Archive> {
    void* handle = ::dlopen(kArchiveLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror can return null, and then the library's name stands as the reason.
      const char* why = ::dlerror();
      return fail(std::string(why ? why : kArchiveLibrary));
    }
    Archive a;
    std::string missing;
#define VELKOR_ARCHIVE_LOAD(name)                                                    \
  a.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));               \
  if (!a.name && missing.empty()) missing = #name;
    // Every symbol is looked up even after one is missing; only the first missing name is
    // reported.
    VELKOR_ARCHIVE_FUNCTIONS(VELKOR_ARCHIVE_LOAD)
#undef VELKOR_ARCHIVE_LOAD
    if (!missing.empty()) return fail(std::string(kArchiveLibrary) + ": " + missing + " not found");
    return a;  // the handle stays open for the life of the process
  }();
  return loaded;
}

// The library's message for the last error on that handle, or "unknown error" when it has none.
std::string archive_text(const Archive& lib, struct archive* a) {
  const char* s = lib.archive_error_string(a);
  return s ? std::string(s) : std::string("unknown error");
}

// An entry path that stays inside its folder: not empty, no root or drive, no ".." part
// (separators "/" and "\").
bool entry_path_contained(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Unlike the manifest's dest check, empty and "." parts pass here, so a folder entry such as
    // "lib/" or "a//b" is accepted; only ".." is refused, e.g. "a/../b" fails at its second part.
    if (part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Wraps a reason in the user-facing unpack failure text, which says the download may be damaged.
std::string unpack_failure(std::string_view e) { return "解压失败：" + std::string(e) + "（下载可能损坏）"; }

}  // namespace

// Streams the file through SHA-256 and returns the digest as lowercase hex; open and read errors
// return the system's text.
Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  FdCloser closer{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 unavailable");
  std::vector<unsigned char> buf(kDigestBuffer);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // An interrupted read is retried, not treated as a failure.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), std::size_t(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte gives two hex digits, high nibble first: 0xA5 becomes "a5".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Both sides are trimmed and compared ignoring ASCII case, so a manifest digest in upper case or
// with surrounding spaces still matches sha256_file's lowercase output.
bool digest_matches(std::string_view expected, std::string_view actual_hex) {
  return ascii_iequals(trim_unicode(expected), trim_unicode(actual_hex));
}

std::uint64_t unpack_limit(std::uint64_t listed_bytes) {
  // The unpacked size may be ten times the listed size: 50 bytes listed allows 500. A size of 0,
  // or one whose tenfold would overflow 64 bits, gets kUnlistedUnpackLimit instead.
  if (listed_bytes == 0 || listed_bytes > UINT64_MAX / 10) return kUnlistedUnpackLimit;
  return listed_bytes * 10;
}

Result<void> extract_zip(const fs::path& archive_path, const fs::path& folder, std::uint64_t limit) {
  // Built once up front, so every overrun returns the same message with the limit in it.
  const std::string too_large =
      "解压出的内容超过 " + std::to_string(limit) + " 字节的上限，已停止解压（压缩包可能有问题）";
  std::uint64_t written = 0;  // the entries written so far, each counted to its furthest byte
  const Result<Archive>& loaded = archive_library();
  if (!loaded) return fail("压缩包打不开：" + loaded.error());
  const Archive& lib = *loaded;
  auto read_free = [&lib](struct archive* a) { lib.archive_read_free(a); };
  auto write_free = [&lib](struct archive* a) { lib.archive_write_free(a); };
  // Both handles are freed through the loaded library's own functions on every return path.
  std::unique_ptr<struct archive, decltype(read_free)> in(lib.archive_read_new(), read_free);
  std::unique_ptr<struct archive, decltype(write_free)> out(lib.archive_write_disk_new(), write_free);
  if (!in || !out) return fail("压缩包打不开：out of memory");
  // The seekable reader takes the entries from the central directory.
  lib.archive_read_support_format_zip_seekable(in.get());
  // With NODOTDOT the disk writer refuses ".." paths itself as well, on top of the per-entry check
  // below.
  lib.archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib.archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("压缩包打不开：" + archive_text(lib, in.get()));

  // Tells an archive whose very first header fails (not a ZIP) apart from one that breaks later.
  bool first = true;
  while (true) {
    struct archive_entry* entry = nullptr;
    int r = lib.archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A header read with a warning is accepted; only codes worse than ARCHIVE_WARN stop the
    // extraction.
    if (r < ARCHIVE_WARN) {
      // Nothing recognisable at all: the file is not a ZIP archive.
      if (first) return fail("压缩包打不开：" + archive_text(lib, in.get()));
      return fail(unpack_failure(archive_text(lib, in.get())));
    }
    first = false;
    const char* raw = lib.archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    // The name is checked before it is joined to the folder, since a root or ".." in it would lead
    // the join outside.
    if (!entry_path_contained(name)) return fail(unpack_failure("条目路径越出目标文件夹：" + utf8_lossy(name)));
    auto type = lib.archive_entry_filetype(entry);
    if (type == AE_IFLNK) return fail(unpack_failure("不接受符号链接条目：" + utf8_lossy(name)));
    // Only regular files and folders are written; hard links and every other special type are
    // refused.
    if (lib.archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return fail(unpack_failure("不接受特殊条目：" + utf8_lossy(name)));

    std::string target = (folder / name).string();
    // The entry is renamed to its full target under folder, so the disk writer places it there and
    // not relative to the process's current folder.
    lib.archive_entry_set_pathname(entry, target.c_str());
    if (lib.archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail(unpack_failure(archive_text(lib, out.get())));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint64_t extent = 0;  // of this entry
      while (true) {
        int rr = lib.archive_read_data_block(in.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        // A checksum or size that does not match is only a warning to the reader: refused here.
        if (rr < ARCHIVE_OK) return fail(unpack_failure(archive_text(lib, in.get())));
        // Blocks come with an offset and may leave gaps; only growth of the entry's furthest end
        // is counted. Blocks ending at 100, then 60, then 150 add 100, 0 and 50 to written.
        std::uint64_t end = static_cast<std::uint64_t>(offset < 0 ? 0 : offset) + size;
        if (end > extent) {
          // Compared as a difference against limit - written, so no sum can overflow; written
          // never passes limit, so the subtraction cannot wrap.
          if (end - extent > limit - written) return fail(too_large);
          written += end - extent;
          extent = end;
        }
        if (lib.archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return fail(unpack_failure(archive_text(lib, out.get())));
      }
    }
    // Runs for folder entries too, which have no data blocks.
    if (lib.archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(unpack_failure(archive_text(lib, out.get())));
  }
  // Closing the disk writer can still fail, and that fails the whole extraction.
  if (lib.archive_write_close(out.get()) < ARCHIVE_WARN) return fail(unpack_failure(archive_text(lib, out.get())));
  return {};
}

// Rewrites each python3*._pth file directly in folder, not in subfolders, to list its zip, the
// folder, site-packages and "import site": python311._pth gets "python311.zip", and "python3._pth"
// gets "python3.zip".
Result<void> fix_python_pth(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(os_error_text(ec));
  // An error while advancing stops the scan with the system's text, leaving any files already
  // rewritten as they are.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    std::string name = it->path().filename().string();
    constexpr std::string_view prefix = "python3", suffix = "._pth";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto written = write_file(it->path(), "python3" + middle + ".zip\n.\nsite-packages\nimport site\n");
    if (!written) return fail(written.error());
  }
  return {};
}

}  // namespace velkor::installer
