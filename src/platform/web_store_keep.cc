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

// Copies `from` over `to` through a temporary file, so `to` is either the old copy or the whole new
// one.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  tmp += ".part";
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(from.string() + " → " + to.string() + ": " + ec.message());
  }
  return {};
}

fs::path with_log(const fs::path& p) {
  fs::path log = p;
  log += kLogSuffix;
  return log;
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
    if (auto r = copy_whole(keep_dir / name, store_dir / name); !r) return fail(r.error());
    ++restored;
  }
  auto present = store_files(store_dir);
  if (!present) return fail(present.error());
  if (present->empty()) return restored;
  fs::create_directories(keep_dir, ec);
  if (ec) return restored;
  for (const std::string& name : *present) {
    // an empty file holds no store, and a file with a write-ahead log beside it (the last close
    // was not clean) is not whole by itself: the earlier copy stays
    if (fs::file_size(store_dir / name, ec) == 0 || ec) continue;
    if (fs::exists(with_log(store_dir / name), ec)) continue;
    (void)copy_whole(store_dir / name, keep_dir / name);
  }
  return restored;
}

}  // namespace velkor::platform
