/*
 * Reads and rewrites the secrets file, a single JSON object of text values. Both secret_file_get
 * and secret_file_set start from read_entries, so a missing file reads as empty, while group or
 * other access, bad JSON or a non-text value fails the call before anything is written.
 * secret_file_set hands the whole updated object to replace_file, which writes a 0600 temporary
 * beside the file and renames it over the file. is_secret_file matches the file and those
 * temporaries by device and inode.
 */
#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/fs.h"
#include "core/json.h"

namespace velkor::platform {
namespace {

// The stored entries; an absent file is an empty object.
Result<Json> read_entries(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return Json::object();
    return fail("读密钥文件失败: " + file.string() + ": " + os_error_text(errno));
  }
  // 077 keeps only the group and other bits: 0600 or 0400 pass, while 0640 or 0604 fail.
  if ((st.st_mode & 077) != 0) {
    // Someone widened the file's access: its secrets may have been read. Say so rather than use it.
    return fail("密钥文件权限过宽（应只允许本人读写）: " + file.string());
  }
  auto text = read_text_file(file);
  if (!text) return fail("读密钥文件失败: " + file.string() + ": " + text.error());
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return fail("密钥文件已损坏: " + file.string());
  // Every value must be a text, so the get<std::string> in secret_file_get only ever meets texts.
  for (const auto& [k, v] : doc->items()) {
    if (!v.is_string()) return fail("密钥文件已损坏: " + file.string());
  }
  return std::move(*doc);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A short write leaves the rest for the next pass: if 4 of 10 bytes are written, the loop goes
    // on with the remaining 6.
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

// Writes the whole text to a new file beside `file` with mode 0600, syncs it and renames it over
// `file`; the folder is synced after the rename.
Result<void> replace_file(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  // For secrets.json this gives .secrets.json.XXXXXX in the same folder, which is the prefix
  // is_secret_file looks for; being in the same folder keeps the rename on one file system.
  std::string tmpl = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return fail("写密钥文件失败: " + os_error_text(errno));
  auto abandon = [&](std::string why) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail("写密钥文件失败: " + why);
  };
  if (::fchmod(fd, 0600) != 0) return abandon(os_error_text(errno));
  if (auto w = write_all(fd, text); !w) return abandon(w.error());
  if (::fsync(fd) != 0) return abandon(os_error_text(errno));
  // Once close has been called, the descriptor is not closed again, so abandon is not used from
  // here on.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail("写密钥文件失败: " + os_error_text(err));
  }
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail("写密钥文件失败: " + os_error_text(err));
  }
  // Syncing the folder makes the rename itself durable; failing to open or sync the folder does
  // not fail the write.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

bool is_secret_file(const struct stat& file) {
  auto root = app_data_root_path();
  if (!root) return false;
  auto same = [&](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
  };
  if (same(*root / kSecretFileName)) return true;
  // the temporaries of a rewrite: a killed one may have been left behind
  const std::string temporary = std::string(".") + kSecretFileName + ".";
  std::error_code ec;
  // An error while listing the folder ends the loop, and the answer is then false.
  for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with(temporary) && same(it->path())) return true;
  }
  return false;
}

bool is_secret_file(const fs::path& path) {
  struct stat asked;
  return ::stat(path.c_str(), &asked) == 0 && is_secret_file(asked);
}

Result<fs::path> secret_file_path() {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  return *root / kSecretFileName;
}

Result<std::optional<std::string>> secret_file_get(const fs::path& file, const std::string& key) {
  auto entries = read_entries(file);
  if (!entries) return fail(entries.error());
  auto it = entries->find(key);
  if (it == entries->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

Result<void> secret_file_set(const fs::path& file, const std::string& key, const std::optional<std::string>& value) {
  auto entries = read_entries(file);
  if (!entries) return fail(entries.error());
  // Removing a key that is absent writes nothing, so no file is created for it.
  if (value) (*entries)[key] = *value;
  else if (!entries->contains(key)) return {};
  else entries->erase(key);
  return replace_file(file, dump(*entries));
}

}  // namespace velkor::platform
