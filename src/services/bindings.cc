// Command bodies of the service clients: read the arguments, call the client, wrap the result.
#include <algorithm>
#include <deque>
#include <mutex>

#include "lib/command_bodies.h"
#include "services/api_client.h"
#include "services/llm_client.h"

namespace velkor::commands {
namespace {

services::ChatArgs chat_args(const Args& args) {
  services::ChatArgs a;
  a.base = args.text("base");
  a.api_key = args.text("apiKey");
  a.model = args.text("model");
  a.system = args.text("system");
  a.user = args.text("user");
  a.max_tokens = args.integer("maxTokens");
  a.timeout_sec = args.opt_integer("timeoutSec");
  a.thinking = args.opt_value("thinking");
  a.content_only = args.opt_boolean("contentOnly").value_or(false);
  return a;
}

// The call ids the page stopped waiting for (llm_abandon). A mark may come before its call has
// started, or after it has ended: a call that ends drops its own mark, and of the others only the
// newest are kept, at most kMaxMarks of them and kMaxMarkBytes of ids together. The page's ids are
// about 20 bytes, so the count bounds its marks long before the bytes do; an id longer than all the
// room is not kept.
class StoppedCalls {
 public:
  static constexpr std::size_t kMaxMarks = 256;
  static constexpr std::size_t kMaxMarkBytes = 64 * 1024;
  void mark(std::string id) {
    std::lock_guard lock(mu_);
    if (id.size() > kMaxMarkBytes || std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
    bytes_ += id.size();
    ids_.push_back(std::move(id));
    while (ids_.size() > kMaxMarks || bytes_ > kMaxMarkBytes) {
      bytes_ -= ids_.front().size();
      ids_.pop_front();
    }
  }
  bool marked(std::string_view id) const {
    std::lock_guard lock(mu_);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  void forget(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return;
    bytes_ -= it->size();
    ids_.erase(it);
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> ids_;
  std::size_t bytes_ = 0;
};

StoppedCalls& stopped_calls() {
  static StoppedCalls calls;
  return calls;
}

// A model call belongs to the page that asked for it: once the main page has loaded anew (its web
// process died and it was reloaded), nobody waits for the answer, and the call ends. A call given
// an id also ends when the page stops waiting for it (llm_abandon with that id).
services::ChatTiming page_timing(const CommandContext& ctx, std::string call_id) {
  services::ChatTiming timing;
  std::weak_ptr<platform::App> app = ctx.app;
  std::uint64_t page = ctx.app ? ctx.app->page_loads() : 0;
  bool has_page = ctx.app != nullptr;
  if (!has_page && call_id.empty()) return timing;
  timing.abandoned = [app, page, has_page, call_id = std::move(call_id)] {
    if (!call_id.empty() && stopped_calls().marked(call_id)) return true;
    if (!has_page) return false;
    auto a = app.lock();
    return !a || a->page_loads() != page;
  };
  return timing;
}

// Runs a model call under its id; the id's stop mark goes with the call's end.
template <class Call>
Result<std::string> under_id(const std::string& call_id, Call&& call) {
  auto result = call();
  if (!call_id.empty()) stopped_calls().forget(call_id);
  return result;
}

Result<OrderedJson> as_json(Result<std::string> r) {
  if (!r) return fail(r.error());
  return OrderedJson(std::move(*r));  // the text is moved in, not copied
}

}  // namespace

VELKOR_COMMAND(llm_chat) {
  std::string call_id = args.opt_text("callId").value_or("");
  services::ChatArgs a = chat_args(args);
  return as_json(under_id(call_id, [&] { return services::llm_chat(a, page_timing(ctx, call_id)); }));
}

VELKOR_COMMAND(llm_chat_stream) {
  std::string call_id = args.text("callId");
  services::ChatArgs a = chat_args(args);
  platform::App* app = ctx.app.get();
  // The pieces of one read go to the page together: one hand-over to the UI thread, not one each.
  std::vector<std::string> gathered;
  services::DeltaSink sink = [&](services::DeltaKind kind, std::string_view piece) -> Result<void> {
    if (!app) return fail("no application to receive events");
    gathered.push_back(services::llm_delta_json(call_id, kind, piece));
    return {};
  };
  auto hand_over = [&] {
    if (gathered.empty()) return;
    app->emit_json_all("llm-delta", std::move(gathered));
    gathered.clear();
  };
  return as_json(
      under_id(call_id, [&] { return services::llm_chat_stream(a, sink, page_timing(ctx, call_id), hand_over); }));
}

// The page stopped waiting for the call with this id: the call ends as an abandoned one (at once
// when it runs, at its start when it has not started yet).
VELKOR_COMMAND(llm_abandon) {
  std::string call_id = args.text("callId");
  if (!call_id.empty()) stopped_calls().mark(std::move(call_id));
  return OrderedJson();
}

VELKOR_COMMAND(api_login) {
  std::string account = args.text("account"), password = args.text("password");
  return services::api_login(services::api_base(), account, password);
}

VELKOR_COMMAND(api_register) {
  std::string account = args.text("account"), password = args.text("password"), code = args.text("code");
  return services::api_register(services::api_base(), account, password, code);
}

VELKOR_COMMAND(api_send_code) { return services::api_send_code(services::api_base(), args.text("account")); }

VELKOR_COMMAND(api_quota) { return services::api_quota(services::api_base(), args.text("token")); }

VELKOR_COMMAND(api_get_sync) { return services::api_get_sync(services::api_base(), args.text("token")); }

VELKOR_COMMAND(api_put_sync) {
  std::string token = args.text("token");
  return services::api_put_sync(services::api_base(), token, args.opt_value("payload"));
}

VELKOR_COMMAND(api_post_transcript) {
  std::string token = args.text("token");
  services::TranscriptRecord r{args.text("transcript"), args.text("date"), args.text("store"), args.text("anchor"),
                               args.text("source")};
  return services::api_post_transcript(services::api_base(), token, r);
}

}  // namespace velkor::commands
