// The service host's account, sync, quota and transcript API. Each call makes exactly one request
// on a client of its own, within a total time limit, and ends with one JSON value or one failure
// text.
// The front end keeps the login token and passes it back; nothing here stores it.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace velkor::services {

// The service host (a build setting) followed by "/api", no closing slash.
std::string api_base();

// A token or transcript is blank when nothing but Unicode white space is in it.
bool is_blank(std::string_view text);

// The login token of a 2xx login or registration reply: `token` when it is a string (even
// empty), else `access_token` when present (a non-string counts as empty); an empty candidate is
// no token.
std::optional<std::string> token_from(const Json& reply);

// A non-2xx reply's `detail`, when the body is a JSON object whose `detail` is a non-empty string.
std::optional<std::string> detail_from(std::string_view body);

struct ApiOptions {
  // From connecting until the last byte of the reply has been read. A call that runs out of it
  // fails with "网络请求失败: {}", also when the reply's head had come.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The commands, with the API base as a parameter (tests point it at a loopback server).
Result<Json> api_login(std::string_view base, std::string_view account, std::string_view password,
                       const ApiOptions& options = {});
Result<Json> api_register(std::string_view base, std::string_view account, std::string_view password,
                          std::string_view code, const ApiOptions& options = {});
Result<Json> api_send_code(std::string_view base, std::string_view account, const ApiOptions& options = {});
struct TranscriptRecord {
  std::string transcript, date{}, store{}, anchor{}, source{};
};
Result<Json> api_post_transcript(std::string_view base, std::string_view token, const TranscriptRecord& record,
                                 const ApiOptions& options = {});
Result<Json> api_get_sync(std::string_view base, std::string_view token, const ApiOptions& options = {});
// `payload` nullopt (missing or null) sends {"hist":[],"memory":[]}.
Result<Json> api_put_sync(std::string_view base, std::string_view token, const std::optional<Json>& payload,
                          const ApiOptions& options = {});
Result<Json> api_quota(std::string_view base, std::string_view token, const ApiOptions& options = {});

}  // namespace velkor::services
