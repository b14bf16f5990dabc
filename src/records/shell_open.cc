#include "records/shell_open.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/fs.h"

extern char** environ;

namespace velkor::records {
namespace {

constexpr std::string_view kOpenFailed = "打开外部链接失败: ";
constexpr std::string_view kNotWebOrMailText = "只能打开网页（http/https）或邮件（mailto）地址";
constexpr std::string_view kMailAttachmentText = "邮件地址不能带附件";

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A mail address whose query names an attachment ("attach=", "attachment=", percent-encoded or
// not): the mail program would add a local file to the message.
bool asks_for_attachment(std::string_view address) {
  std::size_t q = address.find('?');
  if (q == std::string_view::npos) return false;
  std::string query;
  std::string_view raw = address.substr(q + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1; };
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      query += char(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      query += raw[i];
    }
  }
  query = lower_ascii(query);
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view param = std::string_view(query).substr(start, end - start);
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    if (param.starts_with("attach")) return true;
    start = end + 1;
  }
  return false;
}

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

}  // namespace

Result<void> open_external(std::string_view target, std::chrono::milliseconds wait) {
  if (target.starts_with('-')) return fail(std::string(kOpenFailed) + "不能打开以“-”开头的文本");
  if (has_control_character(target)) return fail(std::string(kOpenFailed) + "文本含有控制字符");
  // Only web and mail addresses: a path or another scheme would have the desktop run or open
  // whatever the text names.
  std::string lower = lower_ascii(target.substr(0, 8));
  bool mail = lower.starts_with("mailto:");
  if (!(lower.starts_with("http://") || lower.starts_with("https://") || mail))
    return fail(std::string(kOpenFailed) + std::string(kNotWebOrMailText));
  if (mail && asks_for_attachment(target)) return fail(std::string(kOpenFailed) + std::string(kMailAttachmentText));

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
