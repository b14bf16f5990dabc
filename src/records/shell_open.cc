#include "records/shell_open.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/fs.h"
#include "core/open_target.h"

extern char** environ;

namespace velkor::records {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpenFailed = "打开外部链接失败: ";
constexpr std::string_view kNotWebOrMailText = "只能打开网页（http/https）或邮件（mailto）地址";

std::string exit_text(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 2) return os_error_text(ENOENT);  // the opener's code for a target that does not exist
    return "xdg-open exited with code " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
  return "xdg-open ended abnormally";
}

// Waits up to `wait` for the child. True with its status when it ended; false when it still runs.
bool wait_for_child(pid_t pid, std::chrono::milliseconds wait, int& status) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    ::close(pidfd);
  }
  // Either the descriptor reported the end, the time ran out, or pidfd is unavailable: ask.
  auto deadline = std::chrono::steady_clock::now() + (pidfd >= 0 ? std::chrono::milliseconds(0) : wait);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // reaped elsewhere: its outcome is unknown, so it counts as taken
      status = 0;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A folder inside the clip folder (app_data_root/clip), after resolving every link: the
// workbenches' delivery folders, which a file manager shows and nothing runs.
bool is_clip_folder(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  auto root = app_data_root();
  if (!root) return false;
  std::error_code ec;
  fs::path clip = fs::canonical(*root / "clip", ec);
  if (ec) return false;
  fs::path real = fs::canonical(fs::path(std::string(target)), ec);
  if (ec || !fs::is_directory(real, ec) || ec) return false;
  auto [c, r] = std::mismatch(clip.begin(), clip.end(), real.begin(), real.end());
  return c == clip.end() && r != real.end();
}

}  // namespace

Result<void> open_external(std::string_view target, std::chrono::milliseconds wait) {
  if (auto why = open_target_refusal(target); why && *why != kMailAttachmentText)
    return fail(std::string(kOpenFailed) + std::string(*why));
  // Only web and mail addresses: a path or another scheme would have the desktop run or open
  // whatever the text names.
  bool web_or_mail = has_scheme(target, "http://") || has_scheme(target, "https://") || has_scheme(target, "mailto:");
  if (!web_or_mail && !is_clip_folder(target)) return fail(std::string(kOpenFailed) + std::string(kNotWebOrMailText));
  if (auto why = open_target_refusal(target)) return fail(std::string(kOpenFailed) + std::string(*why));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string program = "xdg-open";
  std::string arg(target);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(std::string(kOpenFailed) + os_error_text(err));

  int status = 0;
  if (!wait_for_child(pid, wait, status)) {
    // Still running: it has the request. Reap it whenever it ends.
    std::thread([pid] {
      int s;
      while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail(std::string(kOpenFailed) + exit_text(status));
}

std::string asr_transcribe(std::string_view audio_path) {
  return "asr_transcribe 占位：音频 " + std::string(audio_path) + " 请走前端 faster-whisper 方案（见 README 阶段 C）";
}

}  // namespace velkor::records
