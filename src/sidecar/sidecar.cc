#include "sidecar/sidecar.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "core/process.h"
#include "core/text.h"

namespace velkor {

// --- shared operations ----------------------------------------------------------------------

std::string sidecar_python(const Places& places) {
  const char* v = std::getenv("VELKOR_CLIP_PYTHON");
  if (v && is_valid_utf8(v)) return v;
  return python_executable(places);
}

fs::path script_path(const fs::path& resource_dir, std::string_view script) {
  std::error_code ec;
  fs::path dir = fs::absolute(resource_dir, ec);
  if (ec) dir = resource_dir;
  return dir / "clip" / std::string(script);
}

std::string resource_dir_error(std::string_view cause) { return "找不到资源目录: " + std::string(cause); }

std::string spawn_error_text(std::string_view interpreter, std::string_view cause) {
  return "启动 python(" + std::string(interpreter) + ") 失败: " + std::string(cause) +
         " —— 需装 Python 并在 PATH，或设置环境变量 VELKOR_CLIP_PYTHON";
}

void add_sidecar_runtime_env(std::vector<std::string>& env, const Places& places) {
  // what the probe reports: a per-user folder without an interpreter of its own still supplies
  // its ffmpeg and model to a system interpreter, and the older clip application's ffmpeg is
  // passed on too (ffmpeg on PATH the script finds itself)
  fs::path root = probe_root(places);
  std::error_code ec;
  if (auto ffmpeg = probe_ffmpeg(root)) set_env_entry(env, "VELKOR_FFMPEG", ffmpeg->native());
  fs::path models = runtime_models(root);
  if (fs::is_directory(models / kModelFolderName, ec)) set_env_entry(env, "VELKOR_MODELS_DIR", models.native());
}

bool valid_script_name(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (name.size() < 3 || !name.ends_with(".py")) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_env_entry(std::string_view entry) {
  return entry.size() >= 7 && entry.starts_with("VELKOR_") && entry.find('=') != std::string_view::npos &&
         !has_control_character(entry);
}

// --- the run slot ---------------------------------------------------------------------------

namespace {

// 0: no run; -1: a start has claimed the slot; otherwise the running script's process id.
std::atomic<std::int32_t> g_pid_slot{0};
std::mutex g_spawn_lock;  // held only while a start claims the slot
std::atomic<std::uint32_t> g_generation{0};
std::atomic<std::uint32_t> g_current_generation{0};
std::atomic<bool> g_stop_requested{false};

// The live runs' processes by id, so that a stop can signal the process it found in the slot.
// Reader threads are detached and may still finish a run while the process exits, so the
// registry is never destroyed.
struct RunRegistry {
  std::mutex mu;
  std::map<std::int32_t, std::weak_ptr<ChildProcess>> runs;
};

RunRegistry& registry() {
  static RunRegistry* r = new RunRegistry;
  return *r;
}

void register_run(const std::shared_ptr<ChildProcess>& child) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.runs[child->pid()] = child;
}

void unregister_run(const std::shared_ptr<ChildProcess>& child) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.runs.find(child->pid());
  if (it == r.runs.end()) return;
  auto held = it->second.lock();
  if (!held || held == child) r.runs.erase(it);
}

std::shared_ptr<ChildProcess> find_run(std::int32_t pid) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.runs.find(pid);
  return it == r.runs.end() ? nullptr : it->second.lock();
}

void give_back_claim() {
  std::int32_t claimed = -1;
  g_pid_slot.compare_exchange_strong(claimed, 0);
}

// Frees the slot only for this very run: a slot emptied by a stop or taken by a newer run is left
// alone.
void release_clip_slot(std::int32_t pid, std::uint32_t gen) {
  if (pid == 0 || gen == 0 || g_current_generation.load() != gen) return;
  std::int32_t expected = pid;
  if (!g_pid_slot.compare_exchange_strong(expected, 0)) return;
  std::uint32_t g = gen;
  g_current_generation.compare_exchange_strong(g, 0);
}

void emit_clip_log(platform::App& app, const std::string& pid, const std::string& gen, std::string line) {
  try {
    app.emit(kClipLogEvent, Json::array({pid, gen, std::move(line)}));
  } catch (...) {
    // A lost line never stops the reader.
  }
}

// The runner's closing record exactly as it writes it: {"t":"exit","code":N}, N of at most ten
// digits with an optional minus. The page takes only a line of this very form for the end of a run.
bool has_exit_record_form(std::string_view line) {
  constexpr std::string_view kHead = R"({"t":"exit","code":)";
  if (!line.starts_with(kHead) || !line.ends_with('}')) return false;
  std::string_view code = line.substr(kHead.size(), line.size() - kHead.size() - 1);
  if (code.starts_with('-')) code.remove_prefix(1);
  if (code.empty() || code.size() > 10) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

// A printed line that reads as the closing exit record: only the runner closes a run.
bool reads_as_exit_record(std::string_view line) {
  if (has_exit_record_form(line)) return true;
  if (line.find("exit") == std::string_view::npos && line.find("\\u") == std::string_view::npos) return false;
  auto record = parse_json_lenient(line);
  if (!record || !record->is_object()) return false;
  auto t = record->find("t");
  return t != record->end() && t->is_string() && t->get<std::string>() == "exit";
}

void emit_line(platform::App& app, const std::string& pid, const std::string& gen, std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string text = utf8_lossy(raw);
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return;
  if (reads_as_exit_record(trimmed)) {
    emit_clip_log(app, pid, gen, dump(OrderedJson{{"t", "log"}, {"msg", trimmed}}));
    return;
  }
  emit_clip_log(app, pid, gen, std::string(trimmed));
}

// The first kMaxLineBytes of an overlong line (cut at a character's start), with the note.
void emit_cut_line(platform::App& app, const std::string& pid, const std::string& gen, std::string_view head) {
  std::size_t keep = head.size(), tail = 0;
  while (keep > 0 && tail < 3 && (static_cast<unsigned char>(head[keep - 1]) & 0xC0) == 0x80) --keep, ++tail;
  if (keep > 0) {
    auto lead = static_cast<unsigned char>(head[keep - 1]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    keep = need == tail + 1 || need == 1 ? head.size() : keep - 1;
  }
  emit_line(app, pid, gen, std::string(head.substr(0, keep)) + std::string(kCutLineNote));
}

void clip_output_reader(platform::AppHandle app, std::shared_ptr<ChildProcess> child, OwnedFd out,
                        std::int32_t pid, std::uint32_t gen) {
  std::string pid_text = std::to_string(pid), gen_text = std::to_string(gen);
  std::string pending;    // the unfinished line, at most kMaxLineBytes
  bool skipping = false;  // the rest of a line already sent cut
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the output, or a read error taken as the end
    std::string_view data(buf, static_cast<std::size_t>(n));
    while (!data.empty()) {
      std::size_t nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      if (!skipping) {
        std::size_t room = kMaxLineBytes - pending.size();
        if (part.size() > room) {
          pending.append(part.substr(0, room));
          emit_cut_line(*app, pid_text, gen_text, pending);
          pending.clear();
          skipping = true;
        } else {
          pending.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!skipping) emit_line(*app, pid_text, gen_text, pending);
      pending.clear();
      skipping = false;
      data.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty() && !skipping) emit_line(*app, pid_text, gen_text, pending);
  out = OwnedFd();
  auto code = child->wait();
  release_clip_slot(pid, gen);
  emit_clip_log(*app, pid_text, gen_text, "{\"t\":\"exit\",\"code\":" + std::to_string(code ? *code : -1) + "}");
  unregister_run(child);
}

}  // namespace

Result<std::int64_t> clip_spawn_run(platform::AppHandle app, const ClipSpawnRequest& request, const Places& places) {
  {
    std::lock_guard lock(g_spawn_lock);
    std::int32_t free_slot = 0;
    if (!g_pid_slot.compare_exchange_strong(free_slot, -1)) return fail(std::string(kSidecarBusyText));
  }
  g_stop_requested.store(false);

  auto refuse = [](std::string text) {
    give_back_claim();
    return fail(std::move(text));
  };
  std::string script(request.script.value_or(std::string(kDefaultSidecarScript)));
  if (!valid_script_name(script)) return refuse(std::string(kBadScriptNameText));
  for (const auto& entry : request.envs)
    if (!valid_env_entry(entry)) return refuse(std::string(kBadEnvEntryText));
  if (!places.resource_dir) return refuse(resource_dir_error(places.resource_dir.error()));

  SpawnSpec desc;
  desc.program = sidecar_python(places);
  desc.args.push_back("-u");
  desc.args.push_back(script_path(*places.resource_dir, script).native());
  desc.args.insert(desc.args.end(), request.args.begin(), request.args.end());
  desc.env = current_environment();
  for (const auto& entry : request.envs) {
    auto eq = entry.find('=');
    set_env_entry(desc.env, std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
  }
  add_sidecar_runtime_env(desc.env, places);
  set_env_entry(desc.env, "PYTHONIOENCODING", "utf-8:replace");
  desc.out = ChildStream::Pipe;
  desc.err = ChildStream::Inherit;

  auto spawned = spawn_process(desc);
  if (!spawned) return refuse(spawn_error_text(desc.program, spawned.error()));
  std::shared_ptr<ChildProcess> child = std::move(*spawned);
  std::int32_t pid = child->pid();

  register_run(child);
  std::int32_t claimed = -1;
  if (!g_pid_slot.compare_exchange_strong(claimed, pid)) {
    // A stop emptied the slot while the start was under way.
    child->signal_group(SIGKILL);
    (void)child->wait();
    unregister_run(child);
    return fail(std::string(kStoppedDuringStartText));
  }
  std::uint32_t gen = g_generation.fetch_add(1) + 1;
  g_current_generation.store(gen);

  auto end_run = [&](std::string text) {
    child->signal_group(SIGKILL);
    (void)child->wait();
    release_clip_slot(pid, gen);
    unregister_run(child);
    return fail(std::move(text));
  };
  if (g_stop_requested.exchange(false)) return end_run(std::string(kStoppedAfterStartText));
  OwnedFd out = child->take_stdout();
  if (!out) return end_run(std::string(kNoStdoutText));
  try {
    std::thread(clip_output_reader, app, child, std::move(out), pid, gen).detach();
  } catch (const std::system_error& e) {
    return end_run(std::string(kNoStdoutText) + ": " + e.what());
  }
  return static_cast<std::int64_t>(pid);
}

void clip_stop_run() {
  std::int32_t old = g_pid_slot.exchange(0);
  if (old != 0 && old != -1) {
    if (auto child = find_run(old)) child->signal_group(SIGKILL);
    return;
  }
  g_stop_requested.store(true);
}

}  // namespace velkor
