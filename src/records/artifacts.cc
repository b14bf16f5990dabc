#include "records/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "records/record_files.h"

namespace velkor::records {

namespace {

Result<fs::path> record_dir(std::string_view name, std::string_view failure) {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  fs::path dir = *root / name;
  if (auto made = create_dirs(dir); !made) return fail(std::string(failure) + made.error());
  return dir;
}

// How many following milliseconds a save tries when its own is taken.
constexpr int kDiagNameTries = 1000;

}  // namespace

Result<fs::path> artifacts_dir() { return record_dir("artifacts", "创建 artifacts 目录失败: "); }
Result<fs::path> diag_dir() { return record_dir("diag", "创建诊断目录失败: "); }

Result<std::string> artifact_write(std::string_view run_id, std::string_view name, std::string_view content) {
  if (auto ok = validate_identifier(run_id); !ok) return fail(ok.error());
  if (auto ok = validate_identifier(name); !ok) return fail(ok.error());
  auto dir = artifacts_dir();
  if (!dir) return fail(dir.error());
  fs::path run_dir = *dir / run_id;
  // The artifacts folder, a run folder or an artifact that is a link out of the data folder is not
  // written through: not even the run folder is made out there.
  const auto outside = [] { return fail("写产物失败: " + std::string(kOutsideDataFolderText)); };
  if (!write_stays_inside(dir->parent_path(), run_dir)) return outside();
  if (auto made = create_dirs(run_dir); !made) return fail("建产物目录失败: " + made.error());
  fs::path file = run_dir / (std::string(name) + ".txt");
  if (!write_stays_inside(dir->parent_path(), file)) return outside();
  if (auto written = replace_file(file, content); !written) return fail("写产物失败: " + written.error());
  return path_text(file);
}

Result<std::optional<std::string>> artifact_read(std::string_view run_id, std::string_view name) {
  if (auto ok = validate_identifier(run_id); !ok) return fail(ok.error());
  if (auto ok = validate_identifier(name); !ok) return fail(ok.error());
  auto dir = artifacts_dir();
  if (!dir) return fail(dir.error());
  fs::path file = *dir / run_id / (std::string(name) + ".txt");
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::optional<std::string>();
  auto text = read_record_text(dir->parent_path(), file, kArtifactReadLimit);
  if (!text) return fail("读产物失败: " + text.error());
  return std::optional<std::string>(std::move(*text));
}

bool is_diag_record_name(std::string_view name) { return name.starts_with("diag-") && name.ends_with(".json"); }

Result<std::string> diag_save(std::string_view record, std::int64_t now_ms) {
  auto parsed = parse_strict(record);
  if (!parsed) return fail("诊断档案不是合法 JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("诊断档案必须是 JSON 对象");
  auto dir = diag_dir();
  if (!dir) return fail(dir.error());
  // a diagnosis folder that is a link out of the data folder is not written through (nor read)
  if (!write_stays_inside(dir->parent_path(), *dir / "diag-0.json"))
    return fail("写诊断档案失败: " + std::string(kOutsideDataFolderText));

  // The name is handed to the caller, which keeps it: it must name this record alone, so the file
  // is created only when it does not exist yet.
  int err = 0;
  for (int i = 0; i < kDiagNameTries; ++i) {
    std::string name = "diag-" + std::to_string(now_ms + i) + ".json";
    fs::path file = *dir / name;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    auto written = write_all(fd, record);
    int closed = ::close(fd);
    if (written && closed != 0) written = fail(os_error_text(errno));
    if (!written) {
      ::unlink(file.c_str());  // no half-written record stays behind
      return fail("写诊断档案失败: " + written.error());
    }
    return name;
  }
  return fail("写诊断档案失败: " + os_error_text(err));
}

Result<Json> diag_list(std::optional<std::int64_t> limit) {
  std::size_t n = 5;
  if (limit) n = static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, 20));
  auto dir = diag_dir();
  if (!dir) return fail(dir.error());
  auto entries = list_folder(*dir);
  if (!entries) return fail("读诊断目录失败: " + entries.error());

  std::vector<std::pair<std::string, fs::path>> records;
  for (auto& path : *entries) {
    std::string name = name_text(path);
    if (is_diag_record_name(name)) records.emplace_back(std::move(name), std::move(path));
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::reverse(records.begin(), records.end());
  Json texts = Json::array();
  for (std::size_t i = 0; i < records.size() && i < n; ++i) {
    // A record that cannot be read still uses up its place; a link (which could lead out of the
    // folder) is not read.
    if (!is_plain_file(records[i].second)) continue;
    // bytes that are not UTF-8 are read as U+FFFD, as artifacts are
    auto text = read_record_text(dir->parent_path(), records[i].second, kDiagRecordReadLimit);
    if (text) texts.push_back(std::move(*text));
    else
      std::cerr << "[velkor] 读诊断档案失败: " << records[i].first << ": " << text.error() << "\n" << std::flush;
  }
  return texts;
}

}  // namespace velkor::records
