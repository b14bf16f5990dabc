#include "scheduler/scheduler_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/fs.h"
#include "core/text.h"
#include "records/record_files.h"

namespace velkor::scheduler {

RecordLock& scheduler_state_lock() {
  static RecordLock lock;
  return lock;
}

namespace {

Json empty_last_run() { return Json{{"date", ""}, {"status", ""}}; }

constexpr std::size_t kMaxIncidents = 200;
constexpr std::size_t kMaxDeliveries = 50;

void keep_last(Json& doc, const char* key, std::size_t n) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array() || it->size() <= n) return;
  it->erase(it->begin(), it->begin() + static_cast<std::ptrdiff_t>(it->size() - n));
}

}  // namespace

Json default_scheduler_state() {
  return Json{{"delivery_queue", Json::array()},
              {"incidents", Json::array()},
              {"jobs", Json::array({Json{{"confirm", false}, {"enabled", false}, {"id", "nightly_review"}, {"time", "22:00"}}})},
              {"last_run", empty_last_run()}};
}

Json corrupt_reset_state() {
  return Json{{"delivery_queue", Json::array()},
              {"incidents", Json::array({Json{{"detail", "定时任务状态文件损坏，已重置为默认；请到设置里重新保存一次定时。"},
                                              {"kind", "state_corrupt"},
                                              {"ts", 0}}})},
              {"jobs", Json::array()},
              {"last_run", empty_last_run()}};
}

Result<std::string> scheduler_state(RecordLock& lock) {
  RecordLock::Guard guard(lock);
  if (guard.broken()) return fail(std::string(kSchedulerBusyText));
  auto root = app_data_root();
  if (!root) return fail(root.error());
  const fs::path file = *root / "scheduler.json";

  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    int err = errno;
    // Only a file that is not there gets the default document; one that cannot be looked at
    // must not be overwritten.
    if (err != ENOENT && err != ENOTDIR) return fail("读定时任务状态失败: " + os_error_text(err));
    std::string text = dump(default_scheduler_state());
    (void)create_dirs(*root);
    (void)replace_file(file, text);
    return text;
  }
  auto text = read_regular_file(file, kSchedulerStateReadLimit);
  if (!text) return fail("读定时任务状态失败: " + text.error().text);
  // Bytes that are not UTF-8 are damage like any other: the reset document, the file left alone.
  if (!is_valid_utf8(*text)) return dump(corrupt_reset_state());
  if (auto doc = records::parse_line(*text); doc && doc->is_object()) return std::move(*text);
  return dump(corrupt_reset_state());
}

Result<void> scheduler_state_save(std::string_view state, RecordLock& lock) {
  RecordLock::Guard guard(lock);
  if (guard.broken()) return fail(std::string(kSchedulerBusyText));
  auto doc = records::parse_strict(state);
  if (!doc) return fail("定时任务状态不是合法 JSON: " + doc.error());
  if (!doc->is_object()) return fail("定时任务状态必须是 JSON 对象");

  if (!doc->contains("jobs")) (*doc)["jobs"] = Json::array();
  if (!doc->contains("delivery_queue")) (*doc)["delivery_queue"] = Json::array();
  if (!doc->contains("incidents")) (*doc)["incidents"] = Json::array();
  if (!doc->contains("last_run")) (*doc)["last_run"] = empty_last_run();
  keep_last(*doc, "incidents", kMaxIncidents);
  keep_last(*doc, "delivery_queue", kMaxDeliveries);

  auto root = app_data_root();
  if (!root) return fail(root.error());
  if (auto made = create_dirs(*root); !made) return fail("创建应用数据目录失败: " + made.error());
  // A document the next load would refuse is not written: the stored one stays readable.
  std::string text = dump(*doc);
  if (text.size() > kSchedulerStateReadLimit) return fail(std::string(kSchedulerSaveTooLargeText));
  // A temporary file of its own beside the state, removed again when the save fails.
  auto replaced = replace_file_stepwise(*root / "scheduler.json", text);
  if (!replaced)
    return fail((replaced.error().renaming ? "替换定时任务状态文件失败: " : "写定时任务状态失败: ") + replaced.error().text);
  return {};
}

}  // namespace velkor::scheduler
