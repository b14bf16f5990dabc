#include "records/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/process.h"
#include "core/text.h"
#include "records/record_files.h"

namespace velkor::records {

RecordLock& journal_lock() {
  static RecordLock lock;
  return lock;
}

Result<fs::path> journal_dir() {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  fs::path dir = *root / "journal";
  if (auto made = create_dirs(dir); !made) return fail("创建 journal 目录失败: " + made.error());
  return dir;
}

namespace {

// The line stored for an event text: the text as sent, with one line feed added unless it ends
// with one. A text spread over several lines (a pretty-printed object) would be taken apart by the
// readers line by line, so its line breaks are turned into blanks. Valid JSON holds carriage
// returns and line feeds only as white space between tokens, so nothing else changes: values, key
// order, spacing and the way numbers and escapes are written stay as sent.
std::string journal_line(std::string_view event) {
  std::string_view body = event;
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::string line(body);
  if (body.find('\n') != std::string_view::npos)
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  return line;
}

std::int64_t count_non_blank_lines(std::string_view text) {
  std::int64_t count = 0;
  for_each_piece(text, [&](std::string_view piece) {
    if (!trim_unicode(piece).empty()) ++count;
  });
  return count;
}

// The values of the lines that parse, in file order. A line that is not UTF-8 (a record torn
// inside a character) is skipped like any other line that does not parse.
Json parsed_values(std::string_view text, std::size_t& skipped) {
  Json values = Json::array();
  for_each_piece(text, [&](std::string_view piece) {
    std::optional<Json> v;
    if (is_valid_utf8(piece)) v = parse_line(piece);
    if (v) values.push_back(std::move(*v));
    else if (!trim_unicode(piece).empty()) ++skipped;
  });
  return values;
}

// Line counts of the journals appended to in this process, so that an append need not read its
// journal again: valid while the file is still the one (device, inode, size and time) that the
// last append left. A journal changed by anything else is counted afresh.
struct KnownCount {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  std::int64_t lines;
};

bool same_file(const KnownCount& k, const struct stat& st) {
  return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size && k.mtime.tv_sec == st.st_mtim.tv_sec &&
         k.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

class LineCounts {
 public:
  std::optional<std::int64_t> find(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mu_);
    auto it = known_.find(path);
    if (it == known_.end() || !same_file(it->second, st)) return std::nullopt;
    return it->second.lines;
  }
  void store(const std::string& path, const struct stat& st, std::int64_t lines) {
    std::lock_guard lock(mu_);
    if (known_.size() >= kMaxKnown && !known_.contains(path)) known_.clear();
    known_[path] = KnownCount{st.st_dev, st.st_ino, st.st_size, st.st_mtim, lines};
  }

 private:
  static constexpr std::size_t kMaxKnown = 4096;
  std::mutex mu_;
  std::unordered_map<std::string, KnownCount> known_;
};

LineCounts& line_counts() {
  static LineCounts counts;
  return counts;
}

// What journal_list summarises of a journal: its whole text, or for one past kJournalReadLimit its
// last kJournalTailBytes from the first line that starts in them (said on standard error); the
// failure as journal_read words it when the journal cannot be read.
Result<std::string> summary_text(const fs::path& root, const fs::path& path) {
  auto opened = open_record_file(root, path);
  if (!opened) return fail("读 journal 失败: " + opened.error().text);
  const OwnedFd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail("读 journal 失败: " + os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) <= kJournalReadLimit) {
    auto text = read_open_file(fd.get(), kJournalReadLimit);
    if (!text) return fail("读 journal 失败: " + text.error().text);
    return std::move(*text);
  }
  const off_t from = st.st_size - static_cast<off_t>(kJournalTailBytes);
  std::string tail(kJournalTailBytes + 1, '\0');  // with the byte before the tail
  std::size_t got = 0;
  while (got < tail.size()) {
    ssize_t n = ::pread(fd.get(), tail.data() + got, tail.size() - got, from - 1 + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.resize(got);
  // the first line that starts inside the tail (the byte before it ends a line)
  std::size_t nl = tail.find('\n');
  tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
  std::cerr << "[velkor] journal " << path_text(path.filename()) << ": " << too_large_text(kJournalReadLimit)
            << "，只读了末尾 " << kJournalTailBytes / 1024 << " KiB\n"
            << std::flush;
  return tail;
}

}  // namespace

Result<std::int64_t> journal_append(std::string_view run_id, std::string_view event, RecordLock& lock) {
  if (auto ok = validate_identifier(run_id); !ok) return fail(ok.error());
  auto parsed = parse_strict(event);
  if (!parsed) return fail("事件必须是合法 JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("事件必须是 JSON 对象");
  auto dir = journal_dir();
  if (!dir) return fail(dir.error());
  const fs::path path = *dir / (std::string(run_id) + ".jsonl");
  const std::string line = journal_line(event);

  RecordLock::Guard guard(lock);
  if (guard.broken()) return fail(std::string(kJournalLockBrokenText));
  auto appended = append_line(dir->parent_path(), path, line);
  if (!appended) return fail((appended.error().opening ? "打开 journal 失败: " : "写 journal 失败: ") + appended.error().text);
  // The new line adds one non-blank line (a torn last line it was mended onto was counted
  // already). Counted while the lock is held, so the count includes this line and no later one.
  std::int64_t count = 0;
  if (appended->before.st_size == 0) {
    count = 1;
  } else if (auto known = line_counts().find(path.native(), appended->before)) {
    count = *known + 1;
  } else {
    auto text = read_regular_file(path, kJournalReadLimit);
    count = text ? count_non_blank_lines(*text) : 0;
  }
  line_counts().store(path.native(), appended->after, count);
  return count;
}

Result<Json> journal_read(std::string_view run_id) {
  if (auto ok = validate_identifier(run_id); !ok) return fail(ok.error());
  auto dir = journal_dir();
  if (!dir) return fail(dir.error());
  const fs::path path = *dir / (std::string(run_id) + ".jsonl");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Json::array();
  auto text = read_record_bytes(dir->parent_path(), path, kJournalReadLimit);
  if (!text) return fail("读 journal 失败: " + text.error().text);
  std::size_t skipped = 0;
  Json values = parsed_values(*text, skipped);
  if (skipped)
    std::cerr << "[velkor] journal " << run_id << ": " << skipped << " unreadable lines skipped\n" << std::flush;
  return values;
}

Result<Json> journal_list() {
  auto dir = journal_dir();
  if (!dir) return fail(dir.error());
  auto entries = list_folder(*dir);
  if (!entries) return fail("列 journal 失败: " + entries.error());

  std::vector<Timed> journals;
  for (auto& path : *entries) {
    auto parts = split_name(path.filename().native());
    if (parts.extension == "jsonl") journals.push_back({std::move(path), 0});
  }
  for (auto& j : journals) j.ms = mtime_ms(j.path);
  std::stable_sort(journals.begin(), journals.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });

  Json list = Json::array();
  for (const auto& j : journals) {
    std::int64_t events = 0;
    std::string last_type;
    auto text = summary_text(dir->parent_path(), j.path);
    if (text) {
      for_each_piece(*text, [&](std::string_view piece) {
        if (!is_valid_utf8(piece)) return;
        auto v = parse_line(piece);
        if (!v) return;
        ++events;
        last_type.clear();
        if (v->is_object()) {
          auto it = v->find("type");
          if (it != v->end() && it->is_string()) last_type = it->get<std::string>();
        }
      });
    }
    bool finished = last_type == "run_done" || last_type == "run_dismissed";
    Json summary{{"finished", finished},
                 {"last_type", last_type},
                 {"run_id", utf8_lossy(split_name(j.path.filename().native()).stem)},
                 {"updated_ms", mtime_ms(j.path)}};
    // a journal that cannot be read is not one without events: it carries the failure instead
    if (text) summary["events"] = events;
    else summary["read_error"] = text.error();
    list.push_back(std::move(summary));
  }
  return list;
}

}  // namespace velkor::records
