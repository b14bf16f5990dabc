/*
 * Client for the service's JSON API. Each public call builds its body, runs exchange for exactly
 * one request, then turns the status and body into one Json value or one failure text. exchange
 * refuses replies with two different lengths and replies that are too large or that stalled.
 * with_status and parse_failure add the start of the body to failure texts, and token_reply and
 * value_reply hold the success paths that several calls share.
 */
#include "services/api_client.h"

#include "core/http.h"
#include "core/text.h"

namespace velkor::services {
namespace {

constexpr std::string_view kTooLargeText = "服务器的回复超过 16 MiB，已停止读取";
constexpr std::string_view kTwoLengthsText = "服务器的回复带有两个不同的 Content-Length，已拒收";

// Two Content-Length headers that differ: which one frames the body is anyone's guess.
bool has_conflicting_lengths(const http::Head& head) {
  // Header names compare without case, values byte for byte: "5" twice passes, but "5" and "05"
  // count as a conflict.
  std::optional<std::string_view> first;
  for (const auto& h : head.headers) {
    if (!ascii_iequals(h.name, "content-length")) continue;
    if (!first) first = h.value;
    else if (*first != h.value) return true;
  }
  return false;
}

// ok() covers only 200–299, so the 3xx of an unfollowed redirect ends as a failure.
struct Exchange {
  long status = 0;
  std::string text;  // the body decoded leniently; empty when reading it failed
  bool ok() const { return status >= 200 && status <= 299; }
  std::string status_text() const { return http_status_text(status); }
};

// One request: the address, the method, the bearer token and the JSON body where given, within
// the time limit. No reply, or a reply not read whole within the limit, fails with
// "网络请求失败: {}"; a body that cannot be read for another cause counts as empty.
Result<Exchange> exchange(std::string_view base, std::string_view path, std::string method,
                          std::optional<std::string_view> token, std::optional<std::string> body,
                          const ApiOptions& options) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::string(base) + std::string(path);
  req.timeout = options.timeout;
  if (token) req.headers.push_back({"Authorization", "Bearer " + std::string(*token)});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = std::move(body);
  }
  // A redirect is not followed (it could lead the request, its token and body to another host); its
  // 3xx answer is no success.
  req.follow_redirects = false;
  auto reply = http::send(req);
  if (!reply) return fail("网络请求失败: " + reply.error().text());
  // Checked before the body errors, so a reply with two lengths fails with this text even when its
  // body was also too large.
  if (has_conflicting_lengths(*reply)) return fail(std::string(kTwoLengthsText));
  if (reply->body_error && reply->body_error->too_large) return fail(std::string(kTooLargeText));
  // a reply that stalled until the limit ran out is no answer
  if (reply->body_error && reply->body_error->timed_out) return fail("网络请求失败: " + reply->body_error->text());
  return Exchange{reply->status, reply->text()};
}

std::string with_status(std::string_view what, const Exchange& ex) {
  return std::string(what) + " (HTTP " + ex.status_text() + "): " + http::body_head(ex.text);
}

std::string parse_failure(std::string_view what, const std::string& why, const Exchange& ex) {
  return std::string(what) + ": " + why + " · 原文: " + http::body_head(ex.text);
}

// Login and registration share the success branch: parse, then the token rule.
Result<Json> token_reply(const Exchange& ex, std::string_view parse_text, std::string_view no_token_text) {
  // The status is not looked at here; callers return their own failure for a non-2xx reply first.
  auto parsed = http::parse_reply_json(ex.text);
  if (!parsed) return fail(parse_failure(parse_text, parsed.error(), ex));
  // Only the token goes back, as a JSON string, not the whole reply.
  if (auto token = token_from(*parsed)) return Json(*token);
  return fail(std::string(no_token_text) + " · 原文: " + http::body_head(ex.text));
}

// The sync and quota reads and the sync write: the parsed reply, whatever its type.
Result<Json> value_reply(const Exchange& ex, std::string_view status_what, std::string_view parse_what) {
  if (!ex.ok()) return fail(with_status(status_what, ex));
  auto parsed = http::parse_reply_json(ex.text);
  if (!parsed) return fail(parse_failure(parse_what, parsed.error(), ex));
  return *parsed;
}

}  // namespace

std::string api_base() { return std::string(VELKOR_SERVICE_HOST) + "/api"; }

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::optional<std::string> token_from(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  std::string candidate;
  // E.g. {"token":5,"access_token":"abc"} gives "abc", while {"token":""} gives no token without
  // looking at access_token.
  if (auto it = reply.find("token"); it != reply.end() && it->is_string()) {
    candidate = it->get<std::string>();
  } else if (auto at = reply.find("access_token"); at != reply.end()) {
    if (at->is_string()) candidate = at->get<std::string>();
  } else {
    // Neither field present: no token.
    return std::nullopt;
  }
  if (candidate.empty()) return std::nullopt;
  return candidate;
}

std::optional<std::string> detail_from(std::string_view body) {
  auto parsed = http::parse_reply_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("detail");
  if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

Result<Json> api_login(std::string_view base, std::string_view account, std::string_view password,
                       const ApiOptions& options) {
  // OrderedJson keeps the keys in the written order, account then password.
  OrderedJson record{{"account", account}, {"password", password}};
  auto ex = exchange(base, "/auth/login", "POST", std::nullopt, dump(record), options);
  if (!ex) return fail(ex.error());
  // Unlike registration and send-code, a failed login does not use the reply's detail.
  if (!ex->ok()) return fail(with_status("登录失败", *ex));
  return token_reply(*ex, "登录响应解析失败", "登录响应里没有 token 字段");
}

Result<Json> api_register(std::string_view base, std::string_view account, std::string_view password,
                          std::string_view code, const ApiOptions& options) {
  OrderedJson record{{"account", account}, {"password", password}, {"code", code}};
  auto ex = exchange(base, "/auth/register", "POST", std::nullopt, dump(record), options);
  if (!ex) return fail(ex.error());
  if (!ex->ok()) {
    // The server's own detail, when present, replaces the status text entirely.
    if (auto detail = detail_from(ex->text)) return fail(*detail);
    return fail(with_status("注册失败", *ex));
  }
  return token_reply(*ex, "注册响应解析失败", "注册响应里没有 token 字段");
}

Result<Json> api_send_code(std::string_view base, std::string_view account, const ApiOptions& options) {
  OrderedJson record{{"account", account}};
  auto ex = exchange(base, "/auth/send-code", "POST", std::nullopt, dump(record), options);
  if (!ex) return fail(ex.error());
  // The success body is handed back as a JSON string, not parsed.
  if (ex->ok()) return Json(ex->text);
  if (auto detail = detail_from(ex->text)) return fail(*detail);
  return fail(with_status("验证码没发出去", *ex));
}

Result<Json> api_post_transcript(std::string_view base, std::string_view token, const TranscriptRecord& r,
                                 const ApiOptions& options) {
  // A blank transcript is refused before any request is made.
  if (is_blank(r.transcript)) return fail("逐字稿为空，未上报");
  OrderedJson record{{"transcript", r.transcript}};
  // Optional fields go in only when non-empty, so an empty date is left out rather than sent as
  // "".
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"date", &r.date},
                            {"store", &r.store},
                            {"anchor", &r.anchor},
                            {"source", &r.source}})
    if (!value->empty()) record[key] = *value;
  auto ex = exchange(base, "/transcript", "POST", token, dump(record), options);
  if (!ex) return fail(ex.error());
  if (!ex->ok()) return fail(with_status("上报失败", *ex));
  return Json(ex->text);
}

Result<Json> api_get_sync(std::string_view base, std::string_view token, const ApiOptions& options) {
  // A blank token fails at once, without a request.
  if (is_blank(token)) return fail("未登录，无法同步历史");
  auto ex = exchange(base, "/sync", "GET", token, std::nullopt, options);
  if (!ex) return fail(ex.error());
  return value_reply(*ex, "拉取历史失败", "同步响应解析失败");
}

Result<Json> api_put_sync(std::string_view base, std::string_view token, const std::optional<Json>& payload,
                          const ApiOptions& options) {
  if (is_blank(token)) return fail("未登录，无法同步历史");
  // A payload that is present is sent as it is, whatever its JSON type.
  std::string body = payload ? dump(*payload) : std::string(R"({"hist":[],"memory":[]})");
  auto ex = exchange(base, "/sync", "PUT", token, std::move(body), options);
  if (!ex) return fail(ex.error());
  return value_reply(*ex, "写入同步失败", "同步写入响应解析失败");
}

Result<Json> api_quota(std::string_view base, std::string_view token, const ApiOptions& options) {
  if (is_blank(token)) return fail("未登录，无法查询额度");
  auto ex = exchange(base, "/quota", "GET", token, std::nullopt, options);
  if (!ex) return fail(ex.error());
  return value_reply(*ex, "查询额度失败", "额度响应解析失败");
}

}  // namespace velkor::services
