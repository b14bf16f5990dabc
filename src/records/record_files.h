// Small helpers shared by the record commands: folder listings in the order the file system gives
// them, names split at their extension, lenient name text, JSON lines, the middle cut of long
// texts, and whole writes.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor::records {

// The entries of a folder in listing order; entries the listing cannot report are skipped.
// Fails with the system's error text when the folder cannot be opened.
Result<std::vector<fs::path>> list_folder(const fs::path& dir);

// A name split at its last dot: "a.b.txt" -> ("a.b", "txt"). A name without a dot, or whose only
// dot is its first character (".jsonl"), has no extension and is all stem.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(std::string_view name);

// The last component of a path as UTF-8 text (invalid bytes become U+FFFD).
std::string name_text(const fs::path& path);

// A path as UTF-8 text (invalid bytes become U+FFFD).
std::string path_text(const fs::path& path);


// A file reached through a link that leads out of the data folder.
inline constexpr std::string_view kOutsideDataFolderText = "链接指向应用数据目录之外";

// Opens a record file under the data folder `root` as open_regular_file does, and only when the
// file opened lies inside that folder (its real place, every link resolved, judged on what was
// opened): a link planted in a record folder is not read through (FileReadFault::Kind::NotRegular
// with kOutsideDataFolderText). The caller closes the descriptor.
std::expected<int, FileReadFault> open_record_file(const fs::path& root, const fs::path& path);

// The whole record file opened so, at most `limit` bytes.
std::expected<std::string, FileReadFault> read_record_bytes(const fs::path& root, const fs::path& path,
                                                           std::size_t limit);
// The same as a stored text, every invalid UTF-8 sequence replaced by U+FFFD; the failure is the
// text after a command's own prefix.
Result<std::string> read_record_text(const fs::path& root, const fs::path& path, std::size_t limit);

// Whether a write to `path` that follows links (a new file made at the end of a link included)
// lands inside the data folder `root`: the folder it lands in, every link resolved, lies inside.
// A folder that cannot be resolved is left to the write, which then fails on its own.
bool write_stays_inside(const fs::path& root, const fs::path& path);

// True when the path itself (not what a symbolic link points at) is a regular file.
bool is_plain_file(const fs::path& path);

// Removes the temporary files that a write killed half-way left beside the file it was replacing
// (older than `before_ms`), and only those the application itself writes, where it writes them:
// ".scheduler.json.tmp-XXXXXX", ".window_theme.tmp-XXXXXX" and the secrets file's
// ".secrets.json.XXXXXX" in the data folder, ".{name}.txt.tmp-XXXXXX" in an artifact folder
// "artifacts/{runId}". Files of the user's clip folder and of the web view's own folder are
// never touched (a hidden file there may be the user's own); symbolic links are not followed.
void remove_torn_writes(const fs::path& root, std::int64_t before_ms);

// Parses one JSON value with white space around it; nullopt when it does not parse. A leading
// byte-order mark is not white space: such a text does not parse.
std::optional<Json> parse_line(std::string_view text);

// Like parse_json, with the same refusal of a leading byte-order mark.
Result<Json> parse_strict(std::string_view text);

// Calls fn(line) for every piece of `text` split at line feeds (the pieces between them; a text
// ending in a line feed ends with an empty piece, as a split does).
template <class F>
void for_each_piece(std::string_view text, F&& fn) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Texts longer than 20000 characters keep their first 16000 and last 4000 characters with
// "\n……[中段截断]……\n" between them.
std::string truncate_middle(std::string_view text);

// Appends one record line (ending in a line feed) to a JSON-lines file under the data folder
// `root`, creating it when missing. Only a regular file is appended to: anything else (a FIFO, a
// device) is refused at once as a failure to open with kNotRegularFileText, without waiting and
// without writing. A file that lies outside `root` (reached through a link) is refused as a
// failure to open with kOutsideDataFolderText: nothing is made or written out there.
// The line goes out in one write; when the file's last byte is not a line feed (a torn line left
// by an earlier failure), a line feed goes first in the same write so that the new record stands
// on a line of its own. A write that fails is cut off again, leaving the file as it was.
struct AppendedLine {
  struct stat before;  // the file as the append found it (size 0 for a new file)
  struct stat after;   // and as it left it
};
struct AppendFailure {
  bool opening;  // the file could not be opened (else: written)
  std::string text;
};
std::expected<AppendedLine, AppendFailure> append_line(const fs::path& root, const fs::path& path,
                                                       std::string_view line);

// Sorts (path, time) pairs newest first, keeping the listing order of equal times.
struct Timed {
  fs::path path;
  std::int64_t ms;
};
void sort_newest_first(std::vector<Timed>& items);

}  // namespace velkor::records
