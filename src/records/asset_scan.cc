#include "records/asset_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "core/fs.h"
#include "core/text.h"
#include "records/artifacts.h"
#include "records/record_files.h"

namespace velkor::records {
namespace {

using Labels = std::map<std::string, std::string>;

// Reads one journal line as parse_line would accept it (one JSON value, nested no deeper than the
// shared limit) without building it: only the top-level `type` and `sessionKey` members of an
// object are kept. A repeated member counts with its last value, as in a parsed object.
class RunStartReader {
 public:
  bool run_start = false;
  std::optional<std::string> label;

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(nullptr); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool string(std::string& value) { return scalar(&value); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  bool key(std::string& name) {
    if (depth_ == 1) member_ = name == "type" ? Member::Type : name == "sessionKey" ? Member::SessionKey : Member::Other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Member { Other, Type, SessionKey };
  // A top-level member's value: a text (`text`) or anything else (nullptr).
  void member_value(const std::string* text) {
    if (member_ == Member::Type) run_start = text && *text == "run_start";
    if (member_ == Member::SessionKey) label = text ? std::optional<std::string>(*text) : std::nullopt;
  }
  bool scalar(const std::string* text) {
    if (depth_ == 0) return false;  // not an object
    if (depth_ == 1) member_value(text);
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;  // not an object
    if (depth_ == 1) member_value(nullptr);
    return ++depth_ <= kJsonDepthLimit;
  }
  std::size_t depth_ = 0;
  Member member_ = Member::Other;
};

// Looks at one journal line: true when it is the first `run_start` record, which ends the search
// (its `sessionKey`, when a text, goes into `label`). Lines that are not UTF-8 or not JSON are
// skipped.
bool run_start_line(std::string_view line, std::optional<std::string>& label) {
  if (!is_valid_utf8(line) || line.starts_with("\xEF\xBB\xBF")) return false;
  RunStartReader reader;
  if (!Json::sax_parse(line.begin(), line.end(), &reader) || !reader.run_start) return false;
  label = std::move(reader.label);
  return true;
}

// The session label of one journal. The file is read from its start in small blocks, line by
// line, only as far as its first `run_start` record (normally its first line); the rest of a long
// journal is never read.
std::optional<std::string> session_label(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  std::optional<std::string> label;
  char block[4096];
  // The common case: the first line is the run_start record and fits in the first block.
  ssize_t first;
  do first = ::read(fd, block, sizeof block);
  while (first < 0 && errno == EINTR);
  if (first <= 0) {
    ::close(fd);
    return label;
  }
  std::string_view head(block, static_cast<std::size_t>(first));
  std::size_t pos = 0;
  if (std::size_t nl = head.find('\n'); nl != std::string_view::npos) {
    std::string_view line = head.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (run_start_line(line, label)) {
      ::close(fd);
      return label;
    }
    pos = nl + 1;
  }
  // Otherwise line by line through as many further blocks as it takes.
  std::string buf(head);
  for (;;) {
    bool found = false;
    for (std::size_t nl; !found && (nl = buf.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string_view line(buf.data() + pos, nl - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      found = run_start_line(line, label);
    }
    if (found) break;
    buf.erase(0, pos);
    pos = 0;
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // the end: a last line without a line feed is taken whole
      if (n == 0 && !buf.empty()) run_start_line(buf, label);
      break;
    }
    buf.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return label;
}

// Run identifier -> the `sessionKey` of the journal's first `run_start` record, when it is a text.
Labels session_labels(const fs::path& journal) {
  Labels labels;
  auto entries = list_folder(journal);
  if (!entries) return labels;
  for (const auto& path : *entries) {
    auto parts = split_name(path.filename().native());
    if (parts.extension != "jsonl") continue;
    if (auto label = session_label(path)) labels[utf8_lossy(parts.stem)] = std::move(*label);
  }
  return labels;
}

struct ArtifactKind {
  const char* kind;
  const char* title;
};

ArtifactKind artifact_kind(const std::string& name) {
  if (name == "report") return {"review_report", "复盘报告"};
  if (name == "backend") return {"review_backend", "复盘后台数据"};
  if (name == "transcript") return {"review_transcript", "复盘逐字稿"};
  if (name == "chat_transcript") return {"chat", "聊天记录"};
  return {"artifact", nullptr};
}

struct Scan {
  Json items = Json::array();
  bool full() const { return items.size() >= kAssetScanCap; }
};

// Stat once for both tests: a folder (links followed) and its time.
bool folder_with_time(const fs::path& path, std::int64_t& ms) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  ms = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

void scan_artifacts(const fs::path& artifacts, const Labels& labels, Scan& scan) {
  auto entries = list_folder(artifacts);
  if (!entries) return;
  std::vector<Timed> runs;
  for (auto& path : *entries) {
    std::int64_t ms = 0;
    if (folder_with_time(path, ms)) runs.push_back({std::move(path), ms});
  }
  sort_newest_first(runs);
  for (const auto& run : runs) {
    if (scan.full()) return;
    auto files = list_folder(run.path);
    if (!files) continue;
    std::vector<Timed> texts;
    for (auto& path : *files) {
      if (split_name(path.filename().native()).extension == "txt") texts.push_back({std::move(path), 0});
    }
    for (auto& t : texts) t.ms = mtime_ms(t.path);
    sort_newest_first(texts);
    std::string run_id = name_text(run.path);
    auto label = labels.find(run_id);
    for (const auto& t : texts) {
      if (scan.full()) return;
      // as artifact_read reads it: a link out of the data folder is not read through
      auto text = read_record_text(artifacts.parent_path(), t.path, kArtifactReadLimit);
      if (!text) continue;
      std::string name = utf8_lossy(split_name(t.path.filename().native()).stem);
      ArtifactKind k = artifact_kind(name);
      std::string title = k.title ? k.title : name;
      if (label != labels.end() && !label->second.empty()) title = label->second + " · " + title;
      scan.items.push_back(Json{{"id", "art:" + run_id + ":" + name},
                                {"kind", k.kind},
                                {"title", std::move(title)},
                                {"run_id", run_id},
                                {"name", std::move(name)},
                                {"updated", t.ms},
                                {"text", truncate_middle(*text)}});
    }
  }
}

void scan_batches(const fs::path& clip, Scan& scan) {
  auto entries = list_folder(clip);
  if (!entries) return;
  std::vector<Timed> lists;
  for (const auto& folder : *entries) {
    fs::path list = folder / "edit_list.json";
    struct stat st;
    if (::stat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::int64_t ms = mtime_ms(list);
    lists.push_back({std::move(list), ms});
  }
  sort_newest_first(lists);
  for (const auto& l : lists) {
    if (scan.full()) return;
    auto text = read_text_file(l.path);
    if (!text) continue;
    std::string folder = name_text(l.path.parent_path());
    bool studio = folder.starts_with("ST-");
    scan.items.push_back(Json{{"id", "clip:" + folder},
                              {"kind", studio ? "studio_batch" : "clip_batch"},
                              {"title", folder + (studio ? " 成片批次" : " 剪辑批次")},
                              {"updated", l.ms},
                              {"text", truncate_middle(*text)}});
  }
}

void scan_diag(const fs::path& diag, Scan& scan) {
  auto entries = list_folder(diag);
  if (!entries) return;
  std::vector<Timed> records;
  for (auto& path : *entries) {
    if (is_diag_record_name(name_text(path))) records.push_back({std::move(path), 0});
  }
  for (auto& r : records) r.ms = mtime_ms(r.path);
  sort_newest_first(records);
  for (const auto& r : records) {
    if (scan.full()) return;
    if (!is_plain_file(r.path)) continue;  // a link could lead out of the folder
    auto text = read_text_file(r.path);
    if (!text) continue;
    scan.items.push_back(Json{{"id", "diag:" + name_text(r.path)},
                              {"kind", "diag"},
                              {"title", "生意诊断档案"},
                              {"updated", r.ms},
                              {"text", truncate_middle(*text)}});
  }
}

}  // namespace

Result<Json> asset_scan() {
  // Reads only: a data folder that does not exist yet simply holds nothing.
  auto root = app_data_root_path();
  if (!root) return fail(root.error());
  Labels labels = session_labels(*root / "journal");
  Scan scan;
  scan_artifacts(*root / "artifacts", labels, scan);
  scan_batches(*root / "clip", scan);
  scan_diag(*root / "diag", scan);
  return std::move(scan.items);
}

}  // namespace velkor::records
