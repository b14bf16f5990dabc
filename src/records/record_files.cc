/*
 * Helpers for record files: folder listings, name splitting, checked opening, reading and
 * appending, removal of leftover temporaries, JSON line parsing and middle truncation. Reads and
 * appends share one check: once a file is open, its real place is found through the descriptor
 * (else by resolving the path) and must lie inside the resolved data folder. A link that leads out
 * is therefore refused after the open, judged on what was actually opened. append_line makes a new
 * file only after write_stays_inside approves the folder it lands in, and it hands back the file's
 * stat from before and after the write so callers can tie cached facts to that exact file state.
 */
#include "records/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/process.h"

#include "core/text.h"

namespace velkor::records {

Result<std::vector<fs::path>> list_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<fs::path> out;
  // An error partway through the listing ends the loop and answers the entries gathered so far,
  // not a failure.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // ".." is caught here because its last dot is at index 1. A trailing dot gives an empty
  // extension, not none: "a." splits into ("a", "").
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string name_text(const fs::path& path) { return utf8_lossy(path.filename().native()); }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

namespace {

// Where the open file really lies: the kernel's name for the descriptor, else the path resolved.
std::optional<fs::path> real_place(int fd, const fs::path& path) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator. A result that fills the whole buffer may be cut short, and one
  // not starting with '/' is not a path, so both fall back to resolving the path.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') return fs::path(std::string(buf, std::size_t(n)));
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// The data folder with every link resolved; nullopt when it cannot be resolved.
std::optional<fs::path> real_root(const fs::path& root) {
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  return base;
}

// Whether the file open on `fd` (reached by `path`) lies inside the data folder `root`.
bool opened_inside(int fd, const fs::path& root, const fs::path& path) {
  const auto base = real_root(root);
  const auto place = real_place(fd, path);
  // If either side cannot be resolved, the file counts as outside.
  return base && place && is_within(*place, *base);
}

}  // namespace

bool write_stays_inside(const fs::path& root, const fs::path& path) {
  const auto base = real_root(root);
  std::error_code ec;
  const fs::path folder = fs::canonical(final_target(path).parent_path(), ec);
  // When the target folder resolves but the root does not, the answer is false.
  return ec || (base && is_within(folder, *base));
}

std::expected<int, FileReadFault> open_record_file(const fs::path& root, const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return opened;
  // On refusal, OwnedFd closes the descriptor. It is released to the caller only after the file
  // passes the check.
  OwnedFd fd(*opened);
  if (!opened_inside(fd.get(), root, path))
    return std::unexpected(FileReadFault{FileReadFault::Kind::NotRegular, std::string(kOutsideDataFolderText)});
  return fd.release();
}

std::expected<std::string, FileReadFault> read_record_bytes(const fs::path& root, const fs::path& path,
                                                           std::size_t limit) {
  auto opened = open_record_file(root, path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const OwnedFd fd(*opened);
  return read_open_file(fd.get(), limit);
}

Result<std::string> read_record_text(const fs::path& root, const fs::path& path, std::size_t limit) {
  auto data = read_record_bytes(root, path, limit);
  if (!data) return fail(std::move(data.error().text));
  // Valid text is handed back as read, and only invalid text goes through the lossy conversion.
  if (is_valid_utf8(*data)) return std::move(*data);
  return utf8_lossy(*data);
}

bool is_plain_file(const fs::path& path) {
  struct stat st;
  // lstat is used, so a link to a regular file answers false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The six characters mkstemp puts in place of "XXXXXX".
bool is_mkstemp_tail(std::string_view tail) {
  if (tail.size() != 6) return false;
  for (char c : tail)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// "." + target + mark + six characters of mkstemp, for a target that `is_target` accepts.
template <typename Target>
bool is_temporary_of(std::string_view name, std::string_view mark, Target is_target) {
  // The length test keeps the substring arithmetic below from underflowing. For
  // ".scheduler.json.tmp-Ab12Cd", head is ".scheduler.json.tmp-", and the target is head minus its
  // first character and the mark: "scheduler.json".
  if (name.size() < 1 + mark.size() + 6 || name.front() != '.') return false;
  std::string_view head = name.substr(0, name.size() - 6);
  if (!is_mkstemp_tail(name.substr(head.size())) || !head.ends_with(mark)) return false;
  return is_target(head.substr(1, head.size() - 1 - mark.size()));
}

bool is_root_temporary(std::string_view name) {
  auto fixed = [](std::string_view target) { return target == "scheduler.json" || target == "window_theme"; };
  auto secrets = [](std::string_view target) { return target == "secrets.json"; };
  return is_temporary_of(name, ".tmp-", fixed) || is_temporary_of(name, ".", secrets);
}

bool is_artifact_temporary(std::string_view name) {
  return is_temporary_of(name, ".tmp-", [](std::string_view target) {
    // The target must be an identifier followed by ".txt". For example, ".report.txt.tmp-Ab12Cd"
    // counts when "report" passes validate_identifier.
    return target.ends_with(".txt") && validate_identifier(target.substr(0, target.size() - 4)).has_value();
  });
}

template <typename Test>
void remove_old_in(const fs::path& dir, std::int64_t before_ms, Test is_temporary) {
  auto entries = list_folder(dir);
  if (!entries) return;
  for (const auto& path : *entries) {
    if (!is_temporary(std::string_view(path.filename().native()))) continue;
    struct stat st;
    // Links and folders are skipped, so nothing behind a link is removed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // The comparison is strict: a file stamped exactly at before_ms stays. A failed unlink is
    // ignored.
    if (ms < before_ms) ::unlink(path.c_str());
  }
}

}  // namespace

void remove_torn_writes(const fs::path& root, std::int64_t before_ms) {
  remove_old_in(root, before_ms, is_root_temporary);
  auto runs = list_folder(root / "artifacts");
  if (!runs) return;
  for (const auto& run : *runs) {
    struct stat st;
    // Only folders named by a valid identifier are searched, and a link to a folder is not
    // entered.
    if (!validate_identifier(run.filename().native()) || ::lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    remove_old_in(run, before_ms, is_artifact_temporary);
  }
}

namespace {
bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }
}  // namespace

std::optional<Json> parse_line(std::string_view text) {
  if (starts_with_bom(text)) return std::nullopt;
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<Json> parse_strict(std::string_view text) {
  if (starts_with_bom(text))
    return fail("syntax error while parsing value - invalid literal; last read: '\xEF\xBB\xBF' at line 1 column 1");
  return parse_json(text);
}

std::string truncate_middle(std::string_view text) {
  constexpr std::size_t kLimit = 20000, kHead = 16000, kTail = 4000;
  std::size_t count = count_code_points(text);
  if (count <= kLimit) return std::string(text);
  std::string_view head = take_code_points(text, kHead);
  // the tail starts at code point (count - kTail)
  std::string_view rest = text.substr(head.size());
  // Worked example: with 25000 code points, head keeps 16000, 25000 − 16000 − 4000 = 5000 are
  // skipped, and the last 4000 follow the marker. A text of exactly 20000 code points is returned
  // whole.
  std::string_view skipped = take_code_points(rest, count - kHead - kTail);
  std::string out(head);
  out += "\n……[中段截断]……\n";
  out += rest.substr(skipped.size());
  return out;
}

std::expected<AppendedLine, AppendFailure> append_line(const fs::path& root, const fs::path& path,
                                                       std::string_view line) {
  const auto outside = [] { return std::unexpected(AppendFailure{true, std::string(kOutsideDataFolderText)}); };
  // O_NONBLOCK: opening a FIFO or a device must not wait; what was opened is judged first.
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags);
  // Only a missing file leads to creation. Any other open error is reported as a failure to open.
  if (fd < 0 && errno == ENOENT) {
    // a new file is made only inside the data folder, also at the end of a link
    if (!write_stays_inside(root, path)) return outside();
    fd = ::open(path.c_str(), kFlags | O_CREAT, 0644);
  }
  if (fd < 0) return std::unexpected(AppendFailure{true, os_error_text(errno)});
  AppendedLine out{};
  // A failed fstat is reported with opening set to false.
  if (::fstat(fd, &out.before) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(AppendFailure{false, os_error_text(err)});
  }
  // This check runs before any byte is written. O_NONBLOCK kept the open of a FIFO from waiting.
  if (!S_ISREG(out.before.st_mode)) {
    ::close(fd);
    return std::unexpected(AppendFailure{true, std::string(kNotRegularFileText)});
  }
  // judged on the file that was opened, as the reads judge theirs
  if (!opened_inside(fd, root, path)) {
    ::close(fd);
    return outside();
  }
  // Blocking mode is restored for the write. If fcntl fails, the descriptor stays non-blocking.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string_view data = line;
  std::string mended;
  char last = '\n';
  // If the pread fails, last stays '\n' and no line feed is added. For example, a file ending in
  // {"a":1} with no line feed, given {"b":2}\n, receives "\n{"b":2}\n" in one write.
  if (out.before.st_size > 0 && ::pread(fd, &last, 1, out.before.st_size - 1) == 1 && last != '\n') {
    mended.reserve(line.size() + 1);
    mended += '\n';
    mended += line;
    data = mended;
  }
  if (auto written = write_all(fd, data); !written) {
    (void)::ftruncate(fd, out.before.st_size);
    ::close(fd);
    return std::unexpected(AppendFailure{false, written.error()});
  }
  // If the second fstat fails, after is set to a copy of before.
  if (::fstat(fd, &out.after) != 0) out.after = out.before;
  ::close(fd);
  return out;
}

void sort_newest_first(std::vector<Timed>& items) {
  // The sort is stable, so items with equal times keep their listing order.
  std::stable_sort(items.begin(), items.end(), [](const Timed& a, const Timed& b) { return a.ms > b.ms; });
}


}  // namespace velkor::records
