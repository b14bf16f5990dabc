// Command bodies of the service clients: read the arguments, call the client, wrap the result.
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

// A model call belongs to the page that asked for it: once the main page has loaded anew (its web
// process died and it was reloaded), nobody waits for the answer, and the call ends.
services::ChatTiming page_timing(const CommandContext& ctx) {
  services::ChatTiming timing;
  if (!ctx.app) return timing;
  std::weak_ptr<platform::App> app = ctx.app;
  std::uint64_t page = ctx.app->page_loads();
  timing.abandoned = [app, page] {
    auto a = app.lock();
    return !a || a->page_loads() != page;
  };
  return timing;
}

Result<OrderedJson> as_json(Result<std::string> r) {
  if (!r) return fail(r.error());
  return OrderedJson(std::move(*r));  // the text is moved in, not copied
}

}  // namespace

VELKOR_COMMAND(llm_chat) { return as_json(services::llm_chat(chat_args(args), page_timing(ctx))); }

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
  return as_json(services::llm_chat_stream(a, sink, page_timing(ctx), hand_over));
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
