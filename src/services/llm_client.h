// Chat-completions client: one request to "{base}/chat/completions" with a bearer key, the reply
// read whole (`llm_chat`) or as a stream of server-sent events whose pieces are handed on as they
// arrive (`llm_chat_stream`). Knows no vendor; keeps no state between calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace velkor::services {

inline constexpr std::int64_t kLlmMinTimeoutSecs = 30;
inline constexpr std::int64_t kLlmMaxTimeoutSecs = 1800;
inline constexpr std::int64_t kLlmDefaultTimeoutSecs = 600;
inline constexpr std::size_t kShortenLimit = 300;

struct ChatArgs {
  std::string base;
  std::string api_key;
  std::string model;
  std::string system;
  std::string user;
  std::int64_t max_tokens = 0;
  std::optional<std::int64_t> timeout_sec;
  std::optional<Json> thinking;  // nullopt when absent or null
  bool content_only = false;
};

// Seam for tests: how long one second of the time limit lasts. Failure texts always name the
// limit in seconds.
struct ChatTiming {
  std::chrono::milliseconds second{1000};
  // Polled while the call runs; true ends it with kCallAbandonedText (the page that asked is gone).
  std::function<bool()> abandoned{};
};

inline constexpr std::string_view kCallAbandonedText = "页面已重新载入，这次模型调用已结束";

// Not given: 600; otherwise clamped into 30..1800.
std::int64_t chat_timeout_secs(std::optional<std::int64_t> timeout_sec);

// More than 300 code points: the first 300 and "…"; otherwise unchanged.
std::string shorten_for_message(std::string_view text);

// White space trimmed at both ends, then every closing "/" removed.
std::string clean_base(std::string_view base);

// The request body: keys in ascending order (max_tokens, messages, model, stream, thinking).
std::string chat_request_body(const ChatArgs& args, bool stream);

// A whole reply: the model's answer text (or its reasoning text by the final-choice rule).
Result<std::string> llm_chat(const ChatArgs& args, ChatTiming timing = {});

enum class DeltaKind { Content, Reasoning };
inline std::string_view delta_kind_name(DeltaKind k) { return k == DeltaKind::Content ? "content" : "reasoning"; }

// Receives every non-empty piece in arrival order; a failure ends the stream with
// "推送流式增量失败: {}".
using DeltaSink = std::function<Result<void>(DeltaKind kind, std::string_view piece)>;

// Splits a streamed reply into lines (LF ends a line; closing CRs are dropped), handles every
// "data:" line, collects the answer and reasoning texts and hands each piece to the sink. Bytes
// may arrive in pieces of any size: a line, or a character, split between pieces is handled whole.
class StreamParser {
 public:
  explicit StreamParser(DeltaSink sink) : sink_(std::move(sink)) {}

  // Feeds the next piece of the body. Returns false when the stream is over ("[DONE]" was seen)
  // or the sink failed (see sink_error()); later pieces are then ignored.
  bool feed(std::string_view piece);

  // The stream is over: a high surrogate half still waiting for its low half goes out as U+FFFD.
  void finish();

  bool done() const { return done_; }
  const std::optional<std::string>& sink_error() const { return sink_error_; }
  const std::string& content() const { return content_; }
  const std::string& reasoning() const { return reasoning_; }

 private:
  // `known_valid`: the line is known to be valid UTF-8.
  void handle_line(std::string_view line, bool known_valid);

  DeltaSink sink_;
  std::string buffer_;  // bytes of the unfinished last line
  std::string content_;
  std::string reasoning_;
  bool done_ = false;
  std::optional<std::string> sink_error_;
  unsigned pending_high_[2] = {0, 0};  // content, reasoning: a lone high half cut off an event's end
};

// A streamed reply: every piece goes to the sink as it arrives; the result is the collected
// answer text (or reasoning text), trimmed.
// `read_done`, when given, is called after the pieces of each read of the body went to the sink: a
// sink that gathers pieces hands them on there, together.
Result<std::string> llm_chat_stream(const ChatArgs& args, const DeltaSink& sink, ChatTiming timing = {},
                                    const std::function<void()>& read_done = {});

// The `llm-delta` payload: callId, kind, delta in this order.
OrderedJson llm_delta_payload(std::string_view call_id, DeltaKind kind, std::string_view piece);
// The same payload written straight to its compact JSON text.
std::string llm_delta_json(std::string_view call_id, DeltaKind kind, std::string_view piece);

}  // namespace velkor::services
