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
  if ((st.st_mode & 077) != 0) {
    // Someone widened the file's access: its secrets may have been read. Say so rather than use it.
    return fail("密钥文件权限过宽（应只允许本人读写）: " + file.string());
  }
  auto text = read_text_file(file);
  if (!text) return fail("读密钥文件失败: " + file.string() + ": " + text.error());
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return fail("密钥文件已损坏: " + file.string());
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
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

// Writes the whole text to a new file beside `file` with mode 0600, syncs it and renames it over
// `file`; the folder is synced after the rename.
Result<void> replace_file(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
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
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

bool is_secret_file(const fs::path& path) {
  auto root = app_data_root_path();
  if (!root) return false;
  struct stat secret, asked;
  if (::stat((*root / kSecretFileName).c_str(), &secret) != 0 || ::stat(path.c_str(), &asked) != 0) return false;
  return secret.st_dev == asked.st_dev && secret.st_ino == asked.st_ino;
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
  if (value) (*entries)[key] = *value;
  else if (!entries->contains(key)) return {};
  else entries->erase(key);
  return replace_file(file, dump(*entries));
}

}  // namespace velkor::platform
