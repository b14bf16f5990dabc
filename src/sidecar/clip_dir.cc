/*
 * Keeps every path the page supplies inside the clip folder and serves the folder's read, write
 * and list commands through that check. clip_join first refuses text forms that could leave the
 * folder. resolves_inside then walks the remaining parts through the real file system, following
 * symbolic links, and judges the place reached. Every file command joins through clip_join before
 * touching disk. A missing file reads as null. source_fingerprint works on any path and hashes the
 * whole file, or three fixed samples, followed by its size, with OpenSSL SHA-256.
 */
#include "sidecar/clip_dir.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"

namespace velkor {

namespace {

// Empty parts are kept: "a//b/" gives "a", "", "b", "", and empty text gives one empty part, which
// resolves_inside skips like ".".
std::vector<std::string> split_parts(std::string_view text, bool backslash_too) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '/' || (backslash_too && c == '\\')) {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

// Walks the parts from the folder as the system would, following links (at most 40), and tells
// whether the place reached lies inside the folder. A link that cannot be read is refused.
bool resolves_inside(const fs::path& clip, const std::vector<std::string>& parts) {
  std::error_code ec;
  // The folder is resolved first so the reached place is compared with its real location; if it
  // cannot be resolved, every path is refused.
  fs::path base = fs::canonical(clip, ec);
  if (ec) return false;
  std::deque<std::string> todo(parts.begin(), parts.end());
  fs::path cur = base;
  // Once a part does not exist, nothing below it can exist or be a link, so later parts are
  // appended by text alone.
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    // Rel itself cannot hold "..", but link targets can; cur is already a resolved place, so
    // taking its parent matches what the system does.
    if (part == "..") {
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / part;
    if (!missing) {
      auto st = fs::symlink_status(next, ec);
      if (ec || !fs::exists(st)) {
        missing = true;
      } else if (fs::is_symlink(st)) {
        // The 41st link refuses the path, which also ends link loops.
        if (++links > 40) return false;
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return false;
        // The target's parts go in front of the parts still to walk: with "a" a link to "x/y",
        // "a/b" continues as x, y, b. A relative target starts from the link's own folder (cur
        // unchanged), and an absolute one restarts at "/".
        auto target_parts = split_parts(target.native(), false);
        if (target.is_absolute()) cur = "/";
        todo.insert(todo.begin(), target_parts.begin(), target_parts.end());
        continue;
      }
    }
    cur = std::move(next);
  }
  return is_within(cur, base);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Lower-case, high half first: byte 0xA5 gives "a5".
std::string hex(const unsigned char* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Lets unique_ptr free the digest context on every early return in source_fingerprint.
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<fs::path> open_clip_dir() {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  fs::path clip = *root / "clip";
  if (auto made = create_dirs(clip); !made) return fail("创建剪辑目录失败: " + made.error());
  return clip;
}

std::optional<fs::path> clip_join(const fs::path& clip, std::string_view rel) {
  // Refused before splitting, so "/etc" and "\\server" never reach the link walk.
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return std::nullopt;
  // "C:x" is refused even with no separator after the colon.
  if (rel.size() >= 2 && is_ascii_letter(rel[0]) && rel[1] == ':') return std::nullopt;
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  // Splitting on "\" too means "a\..\b" is refused as well, although on this system "\" is an
  // ordinary file-name character.
  auto parts = split_parts(rel, true);
  for (const auto& part : parts)
    if (part == "..") return std::nullopt;
  if (!resolves_inside(clip, parts)) return std::nullopt;
  std::string joined(rel);
  // "\" turns into "/" so the joined path names the same parts that were checked.
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return clip / joined;
}

Result<std::string> clip_write_file(const fs::path& clip, std::string_view rel, std::string_view content) {
  auto path = clip_join(clip, rel);
  if (!path) return fail(std::string(kClipWriteOutside));
  // Missing parent folders are made, so "new/sub/f.txt" can be written; the walk above already
  // checked those parts, missing ones included.
  if (path->has_parent_path()) {
    if (auto made = create_dirs(path->parent_path()); !made) return fail("建目录失败: " + made.error());
  }
  if (auto written = replace_file(*path, content); !written) return fail("写文件失败: " + written.error());
  // The returned path has invalid UTF-8 bytes replaced.
  return utf8_lossy(path->native());
}

Result<Json> clip_read_file(const fs::path& clip, std::string_view rel) {
  auto path = clip_join(clip, rel);
  if (!path) return fail(std::string(kClipReadOutside));
  auto text = read_regular_file(*path, kClipReadLimit);
  if (!text) {
    // Null rather than a failure lets the page tell "no file yet" apart from a read error.
    if (text.error().kind == FileReadFault::Kind::Missing) return Json(nullptr);  // nothing at that path
    return fail("读文件失败: " + text.error().text);
  }
  // Text that is not valid UTF-8 is refused whole rather than repaired.
  if (!is_valid_utf8(*text)) return fail("读文件失败: stream did not contain valid UTF-8");
  return Json(std::move(*text));
}

Result<Json> clip_list_subdirs(const fs::path& clip, std::string_view rel) {
  fs::path dir = clip;
  // Empty rel lists the clip folder itself without joining.
  if (!rel.empty()) {
    auto path = clip_join(clip, rel);
    if (!path) return fail(std::string(kClipListOutside));
    dir = *path;
  }
  struct Entry {
    std::string name;
    std::int64_t mtime;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // An error opening or stepping the folder just ends the loop, giving an empty or partial list
  // rather than a failure.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code eec;
    // symlink_status does not follow links, so a link to a folder is left out.
    auto st = it->symlink_status(eec);
    if (eec || !fs::is_directory(st)) continue;
    entries.push_back({utf8_lossy(it->path().filename().native()), mtime_ms(it->path())});
  }
  // Newest first; entries with equal mtimes keep the order the directory iterator gave.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
  Json list = Json::array();
  for (auto& e : entries) list.push_back({{"name", std::move(e.name)}, {"mtimeMs", e.mtime}});
  return list;
}

Result<Json> source_fingerprint(const fs::path& path) {
  struct stat st;
  // stat follows links; a path that cannot be read, or that is not a regular file, answers exists
  // false rather than a failure.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Json{{"exists", false}};
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::int64_t mtime = mtime_ms(path);

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("打开源文件失败: " + os_error_text(errno));
  OwnedFd closer(fd);
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return fail("读源文件失败: SHA-256 unavailable");

  std::vector<char> buf;
  // Example: size 1,000,000 exceeds 786,432, so the samples start at 0, 500,000 and 737,856.
  // Because size is above three sample lengths, size minus a sample never wraps below zero.
  if (size > kFingerprintWholeLimit) {
    buf.resize(kFingerprintSampleSize);
    for (std::uint64_t offset : {std::uint64_t{0}, size / 2, size - kFingerprintSampleSize}) {
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail("seek 失败: " + os_error_text(errno));
      std::size_t got = 0;
      while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("读源文件失败: " + os_error_text(errno));
        // A file that shrank after stat fails here rather than hashing a short sample.
        if (n == 0) return fail("读源文件失败: failed to fill whole buffer");
        got += static_cast<std::size_t>(n);
      }
      EVP_DigestUpdate(md.get(), buf.data(), buf.size());
    }
  } else {
    buf.resize(8192);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("读源文件失败: " + os_error_text(errno));
      if (n == 0) break;
      EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
    }
  }
  unsigned char le[8];
  // Example: size 1,000,000 (0x0F4240) adds the bytes 40 42 0F 00 00 00 00 00, so files with equal
  // samples but different sizes differ.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(size >> (8 * i));
  EVP_DigestUpdate(md.get(), le, sizeof le);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // SHA-256 gives 32 bytes, so fp is 64 hex digits.
  return Json{{"exists", true}, {"size", size}, {"mtimeMs", mtime}, {"fp", hex(digest, len)}};
}

}  // namespace velkor
