// Client of the local assistant service on the loopback address: a readiness check for a shop
// and one day's live-review figures. Nothing here starts or configures the service.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor::assistant {

inline constexpr std::string_view kLocalAssistantBase = "http://127.0.0.1:9131";
inline constexpr int kPreflightSecs = 8;
inline constexpr int kFetchSecs = 120;

// Seams for tests: the service's base address and how long one second of a limit lasts. The
// failure texts always name the limit in seconds.
struct AssistantEndpoint {
  std::string base = std::string(kLocalAssistantBase);
  std::chrono::milliseconds second{1000};
};

// The wording of a failed exchange: a time-out names the seconds, anything else the client's error.
std::string assistant_error_text(const http::Error& error, int seconds);

// A text in its quoted debug form: double quotes around it, a backslash before '"' and '\',
// \t \r \n for those controls and \u{hex} for the others.
std::string debug_quoted(std::string_view text);

// GET "/preflight?shop={shop}": the service's JSON answer, whatever it is.
Result<Json> preflight(std::string_view shop, const AssistantEndpoint& endpoint = {});

// GET "/fetch?section=live_review&day={day}&shop={shop}": the answer object when the status is
// 2xx and its `ok` is true; otherwise "本机助手：{code}: {message}".
Result<Json> fetch_backend_data(std::string_view shop, std::string_view day, const AssistantEndpoint& endpoint = {});

}  // namespace velkor::assistant
