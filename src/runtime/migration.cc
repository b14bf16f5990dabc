/*
 * Copies a runtime that came inside the installer into the user's runtime folder at start-up,
 * unless that folder already holds an interpreter. migrate_bundle finds the bundle, copies it with
 * copy_dir_recursive, records its version and reports each step on the given stream.
 * migrate_runtime_bundle runs it on the current places and swallows every exception.
 */
#include "runtime/migration.h"

#include <iostream>

#include "core/fs.h"
#include "runtime/bundle_copy.h"

namespace velkor {

// Directories recurse, symbolic links are recreated with the same target (symlink_status does not
// follow them), and all other entries are copied over whatever is there. The first error stops the
// walk and is returned, and what was already copied stays.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  if (auto made = create_dirs(target); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return fail(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    auto st = it->symlink_status(ec);
    if (ec) return fail(os_error_text(ec));
    if (fs::is_directory(st)) {
      if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
    } else if (fs::is_symlink(st)) {
      // Interpreters on Linux come with links (python3 -> python3.11, libpython's .so names);
      // they are kept as links so the copy behaves like the original.
      fs::path link = fs::read_symlink(from, ec);
      if (ec) return fail(os_error_text(ec));
      // create_symlink fails when the name is taken, so an existing entry is removed first, even a
      // dangling link.
      if (fs::exists(fs::symlink_status(to, ec))) fs::remove(to, ec);
      fs::create_symlink(link, to, ec);
      if (ec) return fail(os_error_text(ec));
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(os_error_text(ec));
    }
  }
  // Catches an error set by the last increment, which ends the loop instead of reaching the check
  // inside it.
  if (ec) return fail(os_error_text(ec));
  return {};
}

void migrate_bundle(const Places& places, std::ostream& out) {
  auto bundle = runtime_bundle_dir(places);
  if (!bundle) return;
  std::error_code ec;
  // An interpreter already in place means nothing is copied; an error while checking counts as
  // "not there", so the copy goes ahead.
  if (fs::is_regular_file(runtime_python(places.runtime_dir), ec)) return;
  std::string version = read_runtime_version(*bundle).value_or("");
  out << "[runtime] 检测到安装包内置运行时，搬运到用户目录（" << version << "）…\n" << std::flush;
  if (auto copied = copy_dir_recursive(*bundle, places.runtime_dir); !copied) {
    out << "[runtime] 内置运行时搬运失败（磁盘满？）——「一键配齐」仍可下载\n" << std::flush;
    return;
  }
  // The version is recorded only after every entry was copied; an empty version writes nothing,
  // and a failed write is ignored.
  if (!version.empty()) (void)write_file(runtime_version_file(places.runtime_dir), version);
  out << "[runtime] 内置运行时搬运完成\n" << std::flush;
}

void migrate_runtime_bundle(platform::AppHandle app) {
  (void)app;
  try {
    migrate_bundle(current_places(), std::cout);
  } catch (...) {
    // A migration never takes the program down; the runtime row shows what is missing.
  }
}

}  // namespace velkor
