// The automation self-test: with VELKOR_AUTORUN set at start, a script is evaluated in the main
// page after a delay; it posts the page's console output, errors and state to a log receiver on
// 127.0.0.1 and drives the one-click review. Without VELKOR_AUTORUN nothing of this exists.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace velkor {

inline constexpr std::uint64_t kAutorunDefaultDelayMs = 5000;
inline constexpr std::uint16_t kAutorunDefaultPort = 9911;

// Decimal digits with an optional leading "+"; anything else (empty, blanks, a sign, other
// characters, out of range) or an absent value gives nullopt.
std::optional<std::uint64_t> parse_env_u64(std::optional<std::string_view> text);
std::optional<std::uint16_t> parse_env_port(std::optional<std::string_view> text);

// The tag as it was set (an empty value included), else "anon-" and the process id.
std::string default_log_tag(std::optional<std::string> tag);

// An environment variable's value; nullopt when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

struct AutorunSettings {
  std::chrono::milliseconds delay;
  std::uint16_t port;
  std::string tag;
};

// The settings from the environment, or nullopt when VELKOR_AUTORUN is absent.
std::optional<AutorunSettings> read_autorun_settings();

// The page script with the port and the tag (as a JSON string literal) filled in.
std::string autorun_probe_script(std::uint16_t port, std::string_view tag);

// On the UI thread: evaluates the script in `main` when it exists; a refusal is one line on
// standard error.
void eval_autorun_script(platform::App& app, const std::string& script);

// Waits the delay on a thread of its own, then hands the evaluation to the UI thread. False, with
// one line on standard error, when the thread cannot be created (the self-test stays unarmed).
bool spawn_autorun_task(platform::AppHandle app, std::string script, std::chrono::milliseconds delay);

// The last step of the setup hook (UI thread): arms the self-test when VELKOR_AUTORUN is set and
// `main` exists. Never fails.
void arm_self_test(platform::AppHandle app);

// The same, telling whether it armed.
bool arm_autorun(platform::AppHandle app);

}  // namespace velkor
