#include "records/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/fs.h"
#include "records/record_files.h"

namespace velkor::records {

RecordLock& event_log_lock() {
  static RecordLock lock;
  return lock;
}

std::string event_log_line(const Json& event, std::int64_t now_ms) {
  Json record = Json::object();
  record["ts"] = now_ms;
  if (event.is_object()) {
    for (auto it = event.begin(); it != event.end(); ++it) record[it.key()] = it.value();
  } else {
    record["event"] = event;
  }
  return dump(record);
}

Result<void> append_event_log(const Json& event, std::int64_t now_ms, RecordLock& lock) {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  if (auto made = create_dirs(*root); !made) return fail("创建日志目录失败: " + made.error());

  std::string line = event_log_line(event, now_ms);
  line += '\n';
  const fs::path current = *root / "event_log.jsonl";
  const fs::path backup = *root / "event_log.1.jsonl";

  RecordLock::Guard guard(lock);
  if (guard.broken()) return fail("事件日志锁中毒");

  // The size test comes before the write: a log may end one line past the limit and is rotated by
  // the next append. A failed query or rename leaves the append going into the current file.
  struct stat st;
  if (::stat(current.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kEventLogRotateOver)
    (void)::rename(current.c_str(), backup.c_str());

  auto appended = append_line(*root, current, line);
  if (!appended) return fail((appended.error().opening ? "打开日志文件失败: " : "写日志失败: ") + appended.error().text);
  return {};
}

}  // namespace velkor::records
