#include "scheduler/webhook.h"

#include "core/http.h"
#include "core/json.h"
#include "core/text.h"

namespace velkor::scheduler {
namespace {

constexpr std::size_t kMaxAddressBytes = 500;
constexpr std::size_t kMaxTextChars = 60000;
constexpr std::uint64_t kMaxAnswerBytes = 64 * 1024;

bool has_white_space(std::string_view text) {
  // the text is valid UTF-8 (it arrived as a JSON string)
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c;
    if (n == 2) cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
    if (n == 3) cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
    if (n == 4) cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
    if (is_unicode_space(cp)) return true;
    i += n;
  }
  return false;
}

// A failure to establish the connection: the name lookup, the TCP connection or the secure
// handshake (libcurl's descriptions of those causes).
bool connection_failed(const http::Error& e) {
  const std::string& d = e.detail;
  return d.starts_with("Failed to connect") || d.starts_with("Could not resolve") ||
         d.starts_with("Couldn't connect") || d.find("SSL") != std::string::npos ||
         d.find("TLS") != std::string::npos;
}

}  // namespace

std::string webhook_text(std::string_view text) {
  if (count_code_points(text) <= kMaxTextChars) return std::string(text);
  return std::string(take_code_points(text, kMaxTextChars)) + "\n…（内容过长，已截断）";
}

Result<std::string> feishu_webhook_post(std::string_view url, std::string_view text, const WebhookOptions& options) {
  std::string_view address = trim_unicode(url);
  if (address.empty()) return fail("还没有配置飞书推送地址：到设置里把飞书群机器人的 Webhook 地址粘进去");
  if (!address.starts_with("https://") || address.size() > kMaxAddressBytes || has_white_space(address))
    return fail("飞书推送地址格式不对（应以 https:// 开头、不含空格），请到设置里重新粘贴");
  if (trim_unicode(text).empty()) return fail("推送内容是空的，没有发送");

  Json body{{"content", {{"text", webhook_text(text)}}}, {"msg_type", "text"}};
  http::Request request{.method = "POST",
                        .url = std::string(address),
                        .headers = {{"Content-Type", "application/json"}},
                        .body = dump(body),
                        .timeout = options.timeout,
                        .ca_file = options.ca_file,
                        .max_body = kMaxAnswerBytes,
                        .follow_redirects = false};  // a POST turned into a GET elsewhere is no push
  auto reply = http::send(request);
  if (!reply) {
    // The cause decides the words; the address itself is never shown.
    if (reply.error().timed_out) return fail("推送飞书超时（15 秒）：请检查网络后重试");
    if (reply.error().kind == http::ErrorKind::Request && connection_failed(reply.error()))
      return fail("推送飞书连不上网络：请检查本机网络或代理设置后重试");
    return fail("推送飞书失败：请求没有发出去，请检查网络后重试");
  }
  if (!reply->ok())
    return fail("推送飞书失败（HTTP " + http_status_text(reply->status) + "）：请检查飞书机器人是否还在群里、Webhook 是否有效");
  // An answer that could not be read whole says nothing about the message: no delivery.
  if (reply->body_error) {
    if (reply->body_error->too_large) return fail("推送飞书失败：飞书的回复超过 64 KiB，已停止读取");
    if (reply->body_error->timed_out) return fail("推送飞书超时（15 秒）：请检查网络后重试");
    return fail("推送飞书失败：飞书的回复没能读完，不确定是否送达，请检查网络后重试");
  }
  std::string answer = reply->text();
  // The group bot answers 200 also for a refused message; its own non-zero code says so.
  if (auto parsed = http::parse_reply_json(answer); parsed && parsed->is_object()) {
    auto code = parsed->find("code");
    if (code != parsed->end() && code->is_number_integer() && *code != 0) {
      auto msg = parsed->find("msg");
      std::string why = msg != parsed->end() && msg->is_string() ? msg->get<std::string>() : std::string();
      // written out as the answer wrote it (an unsigned code past the signed range included)
      return fail("推送飞书失败（飞书返回 code " + dump(*code) + "）：" +
                  (why.empty() ? std::string("飞书没有说明原因") : http::body_head(why)));
    }
  }
  return answer;
}

}  // namespace velkor::scheduler
