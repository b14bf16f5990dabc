#include "platform/web_store_keep.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/fs.h"

namespace velkor::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreSuffix = ".localstorage";
constexpr std::string_view kLogSuffix = "-wal";

// The store files ("*.localstorage") of a folder; none when it does not exist.
Result<std::vector<std::string>> store_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > kStoreSuffix.size() && name.ends_with(kStoreSuffix) && it->is_regular_file(ec)) names.push_back(name);
  }
  if (ec) return fail(dir.string() + ": " + ec.message());
  return names;
}

// Copies `from` to `to` + ".part"; answers the temporary path, or fails (and leaves nothing).
Result<fs::path> copy_part(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  tmp += ".part";
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(from.string() + " → " + tmp.string() + ": " + ec.message());
  }
  return tmp;
}

fs::path with_log(const fs::path& p) {
  fs::path log = p;
  log += kLogSuffix;
  return log;
}

// Copies a store file with its write-ahead log (when it has one) over the pair at `to`: both are
// copied first, then put in place, so a copy that fails leaves the pair at `to` as it was. A pair
// without a log leaves none at `to`.
Result<void> copy_store(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  bool has_log = fs::exists(with_log(from), ec);
  auto main = copy_part(from, to);
  if (!main) return fail(main.error());
  fs::path log_part;
  if (has_log) {
    auto log = copy_part(with_log(from), with_log(to));
    if (!log) {
      fs::remove(*main, ec);
      return fail(log.error());
    }
    log_part = *log;
  }
  fs::rename(*main, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*main, ignored);
    if (has_log) fs::remove(log_part, ignored);
    return fail(to.string() + ": " + ec.message());
  }
  if (has_log) fs::rename(log_part, with_log(to), ec);
  else fs::remove(with_log(to), ec);
  if (ec) return fail(with_log(to).string() + ": " + ec.message());
  return {};
}

}  // namespace

Result<int> keep_web_store(const fs::path& store_dir, const fs::path& keep_dir) {
  auto kept = store_files(keep_dir);
  if (!kept) return fail(kept.error());
  int restored = 0;
  std::error_code ec;
  for (const std::string& name : *kept) {
    if (fs::exists(store_dir / name, ec)) continue;
    fs::create_directories(store_dir, ec);
    if (ec) return fail(store_dir.string() + ": " + ec.message());
    if (auto r = copy_store(keep_dir / name, store_dir / name); !r) return fail(r.error());
    ++restored;
  }
  auto present = store_files(store_dir);
  if (!present) return fail(present.error());
  if (present->empty()) return restored;
  fs::create_directories(keep_dir, ec);
  if (ec) return restored;
  for (const std::string& name : *present) {
    // an empty file holds no store: the earlier copy stays
    if (fs::file_size(store_dir / name, ec) == 0 || ec) continue;
    (void)copy_store(store_dir / name, keep_dir / name);
  }
  return restored;
}

}  // namespace velkor::platform
