// The Python sidecar: one script run at a time in the whole process, its output lines streamed as
// `clip-log` events, and the operations the report renderer shares with it.
//
// A run, seen from outside: clip_spawn answers its process id; `clip-log` events follow, each a
// JSON array of three texts [pid, generation, line]; the last one carries the fixed text
// {"t":"exit","code":N} (N = the exit code, 128 + the signal for a script ended by a signal, -1
// when the wait failed). A printed line that reads as such a record goes out as a "log" record
// {"t":"log","msg":line} instead: only the runner closes a run. A printed line longer than
// kMaxLineBytes goes out cut, with kCutLineNote after it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/app.h"
#include "runtime/layout.h"

namespace velkor {

inline constexpr std::string_view kClipLogEvent = "clip-log";
inline constexpr std::string_view kDefaultSidecarScript = "velkor_clip.py";
inline constexpr std::string_view kSidecarBusyText = "视频任务还在跑（剪辑/成片），等它完成或点停止";
inline constexpr std::string_view kBadScriptNameText = "非法的 sidecar 脚本名";
inline constexpr std::string_view kBadEnvEntryText = "非法的 sidecar 环境变量（只允许 VELKOR_ 开头的 KEY=VALUE）";
inline constexpr std::string_view kStoppedDuringStartText = "启动过程被停止，本次任务已取消";
inline constexpr std::string_view kStoppedAfterStartText = "已停止（任务刚启动就被取消）";
inline constexpr std::string_view kNoStdoutText = "接管 stdout 失败";
// A printed line longer than this is sent cut, with the note after it; the rest of it is dropped.
inline constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;
inline constexpr std::string_view kCutLineNote = " …（这一行超过 1 MiB，已截断）";

// --- shared with the report renderer ---
// VELKOR_CLIP_PYTHON when set and UTF-8 (an empty value is taken as it is), else
// python_executable().
std::string sidecar_python(const Places& places);
// The script inside the resource folder's "clip" folder, always as an absolute path; a script
// is never looked up relative to the working folder.
fs::path script_path(const fs::path& resource_dir, std::string_view script);
// "找不到资源目录: {cause}"
std::string resource_dir_error(std::string_view cause);
// "启动 python({interpreter}) 失败: {cause} —— 需装 Python 并在 PATH，或设置环境变量 VELKOR_CLIP_PYTHON"
std::string spawn_error_text(std::string_view interpreter, std::string_view cause);
// Adds VELKOR_FFMPEG (probe_ffmpeg) and VELKOR_MODELS_DIR when the runtime the probe inspects
// (probe_root) holds the model: the ffmpeg and model the environment probe reports.
void add_sidecar_runtime_env(std::vector<std::string>& env, const Places& places);

// Script names: ASCII letters, digits, "." and "_", ending in ".py", at least 3 bytes, no "..".
bool valid_script_name(std::string_view name);
// Caller entries: "VELKOR_" + name + "=" + value, no control characters (C0, DEL, C1).
bool valid_env_entry(std::string_view entry);

struct ClipSpawnRequest {
  std::vector<std::string> args;
  std::optional<std::string> script;
  std::vector<std::string> envs;
};

// Starts a run and answers its process id; its reader thread emits the run's lines to `app`.
Result<std::int64_t> clip_spawn_run(platform::AppHandle app, const ClipSpawnRequest& request, const Places& places);
// Kills the running script's process group (only while the script has not been reaped), or marks
// a start that is under way as cancelled.
void clip_stop_run();

}  // namespace velkor
