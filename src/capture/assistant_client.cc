/*
 * Talks to the loopback assistant over plain GETs: get_request joins the endpoint base and a path,
 * and scales the endpoint's second by the limit in seconds. http::send performs the exchange, and
 * every failure is turned into Chinese text through exchange_failure and assistant_error_text.
 * preflight returns whatever JSON a 2xx reply holds, while fetch_backend_data accepts only a 2xx
 * object whose ok is true. debug_quoted renders the fetch's arguments for a stderr log line.
 */
#include "capture/assistant_client.h"

#include <cstdio>
#include <iostream>

#include "core/text.h"

namespace velkor::assistant {
namespace {

http::Request get_request(const AssistantEndpoint& endpoint, std::string path_and_query, int seconds) {
  http::Request req;
  req.url = endpoint.base + path_and_query;
  // With the default second of 1000 ms and 8 seconds this is 8000 ms; a test can shrink `second`
  // while the texts still say 8.
  req.timeout = endpoint.second * seconds;
  return req;
}

// A request that could not even be built (never the case for these fixed addresses).
constexpr std::string_view kTooLargeText = "本机助手的回复超过 16 MiB，已停止读取";

std::string exchange_failure(const http::Error& e, int seconds) {
  // Only a failure to build the client gets its own prefix; every other error is worded by
  // assistant_error_text.
  if (e.kind == http::ErrorKind::Builder) return "构建 HTTP 客户端失败: " + e.text();
  return assistant_error_text(e, seconds);
}

}  // namespace

std::string assistant_error_text(const http::Error& error, int seconds) {
  // A time-out is checked first, so it always gets the restart hint, whatever the error's text.
  if (error.timed_out)
    return "本机助手 " + std::to_string(seconds) + " 秒没回话，多半卡住了——重启本机助手后重试";
  return "本机助手未启动或不可达: " + error.text();
}

std::string debug_quoted(std::string_view text) {
  // Invalid sequences are replaced first, so the lead-byte length below never runs past the end.
  std::string valid = utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    // the text is valid UTF-8: the lead byte gives the length; C1 controls have two bytes
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 2 ? char32_t((c & 0x1F) << 6 | (static_cast<unsigned char>(valid[i + 1]) & 0x3F))
                  : len == 1 ? char32_t(c)
                             : char32_t(0x800);  // any character beyond the controls
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += char(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(cp));
      out += buf;
    } else {
      out.append(valid, i, len);
    }
    // Together with the loop's ++i, this moves i to the next character's lead byte.
    i += len - 1;
  }
  return out + "\"";
}

Result<Json> preflight(std::string_view shop, const AssistantEndpoint& endpoint) {
  auto reply = http::send(get_request(endpoint, "/preflight?shop=" + http::encode_component(shop), kPreflightSecs));
  if (!reply) return fail(exchange_failure(reply.error(), kPreflightSecs));
  // An oversized body wins over the status: the fixed text is returned before the body or status
  // is looked at.
  if (reply->body_error && reply->body_error->too_large) return fail(std::string(kTooLargeText));
  std::string text = reply->text();
  // A non-2xx status fails here, before any parse, with the head of the body.
  if (!reply->ok()) return fail("体检失败 (HTTP " + http_status_text(reply->status) + "): " + http::body_head(text));
  auto parsed = http::parse_reply_json(text);
  if (!parsed) return fail("体检响应解析失败: " + parsed.error() + " · 原文: " + http::body_head(text));
  return *parsed;
}

Result<Json> fetch_backend_data(std::string_view shop, std::string_view day, const AssistantEndpoint& endpoint) {
  std::cerr << "[velkor] fetch_backend_data: 请求本机助手 shop=" + debug_quoted(shop) + " day=" + debug_quoted(day) + "\n"
            << std::flush;
  auto reply = http::send(get_request(endpoint,
                                      "/fetch?section=live_review&day=" + http::encode_component(day) +
                                          "&shop=" + http::encode_component(shop),
                                      kFetchSecs));
  if (!reply) return fail(exchange_failure(reply.error(), kFetchSecs));
  if (reply->body_error && reply->body_error->too_large) return fail(std::string(kTooLargeText));
  std::string text = reply->text();
  auto parsed = http::parse_reply_json(text);
  // A body that is not JSON is kept as a string, which is never an object, so it falls through to
  // the defaults below.
  Json value = parsed ? std::move(*parsed) : Json(text);
  // Example: {"ok":1} fails, since ok must be a boolean true;
  // {"ok":false,"error_code":"E1","error":"x"} gives "本机助手：E1: x".
  if (reply->ok() && value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return value;
  }
  // These stay when the value is not an object or a member is missing or not a string, including a
  // 2xx reply without ok true.
  std::string code = "fetch_failed";
  std::string message = "取数没成功";
  if (value.is_object()) {
    if (auto c = value.find("error_code"); c != value.end() && c->is_string()) code = c->get<std::string>();
    if (auto m = value.find("error"); m != value.end() && m->is_string()) message = m->get<std::string>();
  }
  return fail("本机助手：" + code + ": " + message);
}

}  // namespace velkor::assistant
