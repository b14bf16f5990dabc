#include "services/llm_client.h"

#include <algorithm>
#include <cstring>

#include "core/http.h"
#include "core/text.h"

namespace velkor::services {
namespace {

constexpr std::string_view kEmptyBaseText = "接口地址为空，请先在设置里配置接口地址";
constexpr std::string_view kBlankKeyText = "还没配 API Key，请在设置里填写";
constexpr std::string_view kEmptyReplyText = "模型返回空内容，请检查模型名是否正确";
constexpr std::string_view kOnlyReasoningText =
    "EMPTY_CONTENT：模型只输出了思考过程、没给正文（多半是思考把输出额度吃光了）";

bool has_text(std::string_view s) { return !trim_unicode(s).empty(); }

struct Prepared {
  http::Request request;
  std::int64_t secs = 0;
};

// The shared first steps: the time limit, the base and key tests, the address, headers and body.
Result<Prepared> prepare(const ChatArgs& a, bool stream, ChatTiming timing) {
  Prepared p;
  p.secs = chat_timeout_secs(a.timeout_sec);
  std::string base = clean_base(a.base);
  if (base.empty()) return fail(std::string(kEmptyBaseText));
  if (!has_text(a.api_key)) return fail(std::string(kBlankKeyText));
  p.request.method = "POST";
  p.request.url = base + "/chat/completions";
  p.request.headers = {{"Authorization", "Bearer " + a.api_key}, {"Content-Type", "application/json"}};
  p.request.body = chat_request_body(a, stream);
  p.request.timeout = timing.second * p.secs;
  return p;
}

std::string no_head_text(const http::Error& e, std::int64_t secs) {
  if (e.timed_out)
    return "接口 " + std::to_string(secs) +
           " 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型";
  return "接口请求失败: " + e.text();
}

std::string status_text(long status, std::string_view body) {
  return "接口返回 HTTP " + http_status_text(status) + ": " + shorten_for_message(body);
}

// The text at /choices/0/{section}/{member} when it is a JSON string.
const Json* choice_member(const Json& v, std::string_view section, std::string_view member) {
  if (!v.is_object()) return nullptr;
  auto choices = v.find("choices");
  if (choices == v.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return nullptr;
  auto sec = first.find(section);
  if (sec == first.end() || !sec->is_object()) return nullptr;
  auto m = sec->find(member);
  if (m == sec->end()) return nullptr;
  return &*m;
}

std::string string_at(const Json& v, std::string_view section, std::string_view member) {
  const Json* m = choice_member(v, section, member);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The final choice between the answer text and the reasoning text.
Result<std::string> final_choice(std::string content, std::string reasoning, bool content_only, bool trim) {
  if (has_text(content)) return trim ? std::string(trim_unicode(content)) : content;
  if (!has_text(reasoning)) return fail(std::string(kEmptyReplyText));
  if (content_only) return fail(std::string(kOnlyReasoningText));
  return trim ? std::string(trim_unicode(reasoning)) : reasoning;
}

}  // namespace

std::int64_t chat_timeout_secs(std::optional<std::int64_t> timeout_sec) {
  if (!timeout_sec) return kLlmDefaultTimeoutSecs;
  return std::clamp(*timeout_sec, kLlmMinTimeoutSecs, kLlmMaxTimeoutSecs);
}

std::string shorten_for_message(std::string_view text) {
  std::string_view head = take_code_points(text, kShortenLimit);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

std::string clean_base(std::string_view base) {
  std::string_view b = trim_unicode(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return std::string(b);
}

std::string chat_request_body(const ChatArgs& a, bool stream) {
  Json body = {
      {"max_tokens", a.max_tokens},
      {"messages", Json::array({Json{{"content", a.system}, {"role", "system"}},
                                Json{{"content", a.user}, {"role", "user"}}})},
      {"model", a.model},
      {"stream", stream},
  };
  if (a.thinking && !a.thinking->is_null()) body["thinking"] = *a.thinking;
  return dump(body);
}

Result<std::string> llm_chat(const ChatArgs& args, ChatTiming timing) {
  auto p = prepare(args, false, timing);
  if (!p) return fail(p.error());
  auto reply = http::send(p->request);
  if (!reply) return fail(no_head_text(reply.error(), p->secs));
  std::string text = reply->text();
  if (!reply->ok()) return fail(status_text(reply->status, text));
  auto parsed = http::parse_reply_json(text);
  if (!parsed) return fail("接口响应解析失败: " + parsed.error());
  return final_choice(string_at(*parsed, "message", "content"), string_at(*parsed, "message", "reasoning_content"),
                      args.content_only, false);
}

// --- streamed replies -------------------------------------------------------------------------

bool StreamParser::feed(std::string_view piece) {
  if (done_ || sink_error_) return false;
  while (!piece.empty()) {
    const void* nl = std::memchr(piece.data(), '\n', piece.size());
    if (!nl) {
      buffer_.append(piece);
      return true;
    }
    std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
    if (buffer_.empty()) {
      handle_line(piece.substr(0, len));
    } else {
      buffer_.append(piece.data(), len);
      handle_line(buffer_);  // reads the line only; the buffer keeps its capacity
      buffer_.clear();
    }
    piece.remove_prefix(len + 1);
    if (done_ || sink_error_) {
      buffer_.clear();
      return false;
    }
  }
  return true;
}

void StreamParser::handle_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "data:") return;
  line.remove_prefix(5);
  std::string decoded;
  if (!is_valid_utf8(line)) {
    decoded = utf8_lossy(line);
    line = decoded;
  }
  std::string_view payload = trim_unicode(line);
  if (payload == "[DONE]") {
    done_ = true;
    return;
  }
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") return;  // the reader would skip the mark
  Json chunk = Json::parse(payload.begin(), payload.end(), nullptr, false);
  if (chunk.is_discarded()) return;
  const Json* delta = nullptr;
  if (auto choices = chunk.find("choices"); chunk.is_object() && choices != chunk.end() && choices->is_array() &&
                                            !choices->empty() && (*choices)[0].is_object()) {
    const Json& first = (*choices)[0];
    if (auto d = first.find("delta"); d != first.end() && d->is_object()) delta = &*d;
  }
  if (!delta) return;
  auto emit = [&](DeltaKind kind, const std::string& piece, std::string& collected) {
    collected += piece;
    if (auto sent = sink_(kind, piece); !sent) sink_error_ = sent.error();
  };
  if (auto c = delta->find("content"); c != delta->end() && c->is_string() && !c->get_ref<const std::string&>().empty())
    emit(DeltaKind::Content, c->get_ref<const std::string&>(), content_);
  if (sink_error_) return;
  const Json* r = nullptr;
  if (auto rc = delta->find("reasoning_content"); rc != delta->end() && rc->is_string()) r = &*rc;
  else if (auto rr = delta->find("reasoning"); rr != delta->end() && rr->is_string()) r = &*rr;
  if (r && !r->get_ref<const std::string&>().empty()) emit(DeltaKind::Reasoning, r->get_ref<const std::string&>(), reasoning_);
}

Result<std::string> llm_chat_stream(const ChatArgs& args, const DeltaSink& sink, ChatTiming timing) {
  auto p = prepare(args, true, timing);
  if (!p) return fail(p.error());
  StreamParser parser(sink);
  bool ok_status = false;
  std::string error_body;
  http::StreamHandlers handlers{
      .on_head = [&](const http::Head& head) {
        ok_status = head.ok();
        return true;
      },
      .on_chunk = [&](std::string_view piece) {
        if (!ok_status) {
          error_body.append(piece);
          return true;
        }
        return parser.feed(piece);
      }};
  auto reply = http::send_streamed(p->request, handlers);
  if (!reply) return fail(no_head_text(reply.error(), p->secs));
  if (!reply->ok()) return fail(status_text(reply->status, reply->body_error ? std::string() : utf8_lossy(error_body)));
  if (parser.sink_error()) return fail("推送流式增量失败: " + *parser.sink_error());
  if (reply->body_error) {
    if (reply->body_error->timed_out)
      return fail("接口 " + std::to_string(p->secs) + " 秒内没输出完，超时断开（流式读取超时）");
    return fail("接口流中断: " + reply->body_error->text());
  }
  return final_choice(parser.content(), parser.reasoning(), args.content_only, true);
}

OrderedJson llm_delta_payload(std::string_view call_id, DeltaKind kind, std::string_view piece) {
  return OrderedJson{{"callId", call_id}, {"kind", delta_kind_name(kind)}, {"delta", piece}};
}

}  // namespace velkor::services
