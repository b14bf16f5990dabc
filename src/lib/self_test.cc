/*
 * Reads the self-test settings from the environment, fills the port and tag into the embedded page
 * script, and has the UI thread evaluate that script in `main` after a delay. arm_autorun reads
 * the settings, checks that `main` exists, builds the script and hands it to spawn_autorun_task.
 * That task's detached thread sleeps, then posts eval_autorun_script to the UI thread, which
 * checks `main` again. Malformed delay or port values fall back to the defaults instead of
 * stopping the self-test.
 */
#include "lib/self_test.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "embedded/self_test.h"

namespace velkor {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kPortHole = "__VELKOR_LOG_PORT__";
constexpr std::string_view kTagHole = "__VELKOR_LOG_TAG__";

// Only the first occurrence of the hole is replaced; if the hole is not in the text, the text is
// left as it was.
void fill(std::string& text, std::string_view hole, std::string_view value) {
  const auto at = text.find(hole);
  if (at != std::string::npos) text.replace(at, hole.size(), value);
}

}  // namespace

std::optional<std::uint64_t> parse_env_u64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // Only one leading "+" is removed, so "++5" fails the digit check below; "+250" gives 250, while
  // "-1", " 5" and "" give nullopt.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A run of digits past the 64-bit range, such as "18446744073709551616", makes from_chars report
  // out of range, so the result is nullopt.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_env_port(std::optional<std::string_view> text) {
  const auto value = parse_env_u64(text);
  // "65535" gives 65535; "65536" gives nullopt, and read_autorun_settings then uses the default
  // port.
  if (!value || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string default_log_tag(std::optional<std::string> tag) {
  if (tag) return *tag;
  // A process with id 4321 gets the tag "anon-4321", so runs without a tag can still be told
  // apart.
  return "anon-" + std::to_string(::getpid());
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 is treated exactly like an unset variable.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<AutorunSettings> read_autorun_settings() {
  // Only presence counts: any valid UTF-8 value, even an empty one, arms the self-test.
  if (!env_text("VELKOR_AUTORUN")) return std::nullopt;
  const auto delay_text = env_text("VELKOR_AUTORUN_DELAY_MS");
  const auto port_text = env_text("VELKOR_LOG_PORT");
  // A delay that is missing or malformed falls back to 5000 ms.
  const auto delay = parse_env_u64(delay_text).value_or(kAutorunDefaultDelayMs);
  // A delay beyond what a duration in milliseconds holds waits as long as one can.
  const auto max_ms = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return AutorunSettings{
      std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(delay > max_ms ? max_ms : delay)),
      parse_env_port(port_text).value_or(kAutorunDefaultPort),
      default_log_tag(env_text("VELKOR_LOG_TAG")),
  };
}

std::string autorun_probe_script(std::uint16_t port, std::string_view tag) {
  std::string script(embedded::self_test::self_test_probe_js);
  fill(script, kPortHole, std::to_string(port));
  // Passing the tag through the JSON dump means a quote or backslash in it cannot end the script's
  // string literal early.
  fill(script, kTagHole, dump(Json(std::string(tag))));
  return script;
}

void eval_autorun_script(platform::App& app, const std::string& script) {
  if (!app.has_window(kMain)) return;
  if (auto r = app.eval(kMain, script); !r) {
    std::fprintf(stderr, "[velkor] AUTORUN: eval 失败: %s\n", r.error().c_str());
  }
}

bool spawn_autorun_task(platform::AppHandle app, std::string script, std::chrono::milliseconds delay) {
  try {
    // The thread takes ownership of the handle and the script, so neither depends on the caller's
    // lifetime.
    std::thread([app = std::move(app), script = std::move(script), delay]() mutable {
      std::this_thread::sleep_for(delay);
      // The evaluation has to run on the UI thread, so the sleeping thread only posts it there.
      app->post_to_ui([app, script = std::move(script)] { eval_autorun_script(*app, script); });
    }).detach();
  } catch (const std::system_error& e) {
    // The self-test stays unarmed; the application goes on.
    std::fprintf(stderr, "[velkor] AUTORUN: 无法创建自检线程: %s\n", e.what());
    return false;
  }
  return true;
}

bool arm_autorun(platform::AppHandle app) {
  const auto settings = read_autorun_settings();
  if (!settings) return false;
  // The window found here is not kept: the evaluation looks `main` up again.
  if (!app->has_window(kMain)) return false;
  return spawn_autorun_task(std::move(app), autorun_probe_script(settings->port, settings->tag), settings->delay);
}

// Whether the self-test was armed is dropped here, because the setup hook has no use for it.
void arm_self_test(platform::AppHandle app) { arm_autorun(std::move(app)); }

}  // namespace velkor
