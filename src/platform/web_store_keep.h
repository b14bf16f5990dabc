// A kept copy of the page's local storage. The web view keeps the page's local storage in SQLite
// files ("*.localstorage") in its data folder. When the disk is full at a start, the engine cannot
// open such a file: the page reads its store as empty all session, and when the page closes the
// engine takes the store for empty and deletes the file, so the next start finds nothing (history,
// ledger, model settings, nightly schedule, theme). A copy taken at each start, while the files are
// whole and before the engine opens them, brings them back at the next start.
#pragma once
#include <filesystem>

#include "core/result.h"

namespace velkor::platform {

// Where the copies live, beside the engine's data folder.
inline constexpr const char* kWebStoreKeepFolder = "localstorage-kept";

// Run before the web view's data manager is made, while no engine has the files open. Each store
// file of `keep_dir` that is missing in `store_dir` is copied back; then every store file of
// `store_dir` that is not empty replaces its copy. A store file travels with its write-ahead log
// ("-wal", left when the engine did not close the store itself), both copied before either is put
// in place, so a copy that cannot be written (a full disk) leaves the earlier pair as it was.
// Answers the number of files brought back; fails with a text when the folders cannot be read or a
// file cannot be brought back.
Result<int> keep_web_store(const std::filesystem::path& store_dir, const std::filesystem::path& keep_dir);

}  // namespace velkor::platform
