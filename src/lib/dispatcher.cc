/*
 * Looks up commands by name in a fixed table, checks their JSON arguments against each command's
 * declared keys and types, and runs the body. Index builds the table once, groups the positions by
 * name length and marks which commands get a thread of their own. dispatch_command answers
 * asynchronously through a Responder on the worker pool or a detached thread. run_command runs a
 * body on the caller's thread. Both go through run_body, which runs check_args and turns
 * exceptions into failure texts. Args gives bodies typed reads that rely on those checks having
 * passed.
 */
#include "lib/dispatcher.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>

#include "lib/command_bodies.h"
#include "lib/worker_pool.h"

namespace velkor {
namespace {

using enum ArgType;
namespace c = commands;

// These match the shortest table name ("quit_app", 8 bytes) and the longest
// ("close_competitor_capture", 24). by_length is sized by kLongestName, so every table name must
// fit within it.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 24;

// The chat arguments are shared: llm_chat_stream requires callId as its first argument, while
// llm_chat takes it as an optional last argument. Lookup goes by name, so the order of the table
// does not matter.
std::vector<CommandSpec> make_table() {
  std::vector<ArgSpec> chat = {{"base", Text},           {"apiKey", Text},   {"model", Text},
                               {"system", Text},         {"user", Text},     {"maxTokens", Integer},
                               {"timeoutSec", Integer, true}, {"thinking", Value, true},
                               {"contentOnly", Boolean, true}};
  std::vector<ArgSpec> stream = chat;
  stream.insert(stream.begin(), ArgSpec{"callId", Text});
  std::vector<ArgSpec> whole = chat;
  whole.push_back(ArgSpec{"callId", Text, true});
  return {
      {"llm_chat", whole, c::llm_chat},
      {"quit_app", {}, c::quit_app},
      {"api_login", {{"account", Text}, {"password", Text}}, c::api_login},
      {"api_quota", {{"token", Text}}, c::api_quota},
      {"preflight", {{"shop", Text}}, c::preflight},
      {"clip_stop", {}, c::clip_stop},
      {"clip_root", {}, c::clip_root},
      {"clip_read", {{"rel", Path}}, c::clip_read},
      {"env_probe", {}, c::env_probe},
      {"diag_save", {{"record", Text}}, c::diag_save},
      {"diag_list", {{"limit", Integer, true}}, c::diag_list},
      {"asset_scan", {}, c::asset_scan},
      {"clip_spawn", {{"args", PathList}, {"script", Path, true}, {"envs", PathList, true}}, c::clip_spawn},
      {"clip_write", {{"rel", Path}, {"content", Text}}, c::clip_write},
      {"get_capture", {{"kind", Text}}, c::get_capture},
      {"api_register", {{"account", Text}, {"password", Text}, {"code", Text}}, c::api_register},
      {"api_get_sync", {{"token", Text}}, c::api_get_sync},
      {"api_put_sync", {{"token", Text}, {"payload", Value, true}}, c::api_put_sync},
      {"stop_capture", {}, c::stop_capture},
      {"check_update", {}, c::check_update},
      {"journal_read", {{"runId", Text}}, c::journal_read},
      {"journal_list", {}, c::journal_list},
      {"runtime_stop", {}, c::runtime_stop},
      {"api_send_code", {{"account", Text}}, c::api_send_code},
      {"start_capture", {{"url", Text}}, c::start_capture},
      {"open_external", {{"url", Text}}, c::open_external},
      {"artifact_read", {{"runId", Text}, {"name", Text}}, c::artifact_read},
      {"updater_check", {}, c::updater_check},
      {"report_render", {{"args", PathList}}, c::report_render},
      {"asr_transcribe", {{"audioPath", Path}}, c::asr_transcribe},
      {"journal_append", {{"runId", Text}, {"event", Text}}, c::journal_append},
      {"artifact_write", {{"runId", Text}, {"name", Text}, {"content", Text}}, c::artifact_write},
      {"clip_list_dirs", {{"rel", Path}}, c::clip_list_dirs},
      {"llm_chat_stream", stream, c::llm_chat_stream},
      {"runtime_install", {{"skip", TextList, true}}, c::runtime_install},
      {"updater_install", {}, c::updater_install},
      {"fetch_changelog", {}, c::fetch_changelog},
      {"scheduler_state", {}, c::scheduler_state},
      {"append_event_log", {{"event", Value}}, c::append_event_log},
      {"fetch_backend_data", {{"shop", Text}, {"day", Text}}, c::fetch_backend_data},
      {"api_post_transcript",
       {{"token", Text}, {"transcript", Text}, {"date", Text}, {"store", Text}, {"anchor", Text}, {"source", Text}},
       c::api_post_transcript},
      {"feishu_webhook_post", {{"url", Text}, {"text", Text}}, c::feishu_webhook_post},
      {"clip_src_fingerprint", {{"path", Path}}, c::clip_src_fingerprint},
      {"scheduler_state_save", {{"state", Text}}, c::scheduler_state_save},
      {"start_compass_capture", {{"url", Text}}, c::start_compass_capture},
      {"start_competitor_capture", {{"mode", Text}, {"url", Text}, {"intervalSecs", Unsigned}},
       c::start_competitor_capture},
      {"close_competitor_capture", {}, c::close_competitor_capture},
      {"llm_abandon", {{"callId", Text}}, c::llm_abandon},
  };
}

// Commands that may block for long: network exchanges (the service API and the chat endpoints
// have no or long time limits), waits for a capture window, installs, child processes. They get a
// thread each, so they can never starve the short ones on the pool.
constexpr std::string_view kOwnThread[] = {
    "llm_chat",        "llm_chat_stream",     "api_login",          "api_quota",
    "api_register",    "api_get_sync",        "api_put_sync",       "api_send_code",
    "api_post_transcript", "preflight",       "fetch_backend_data", "start_capture",
    "start_compass_capture", "start_competitor_capture", "check_update", "fetch_changelog",
    "updater_check",   "updater_install",     "runtime_install",    "clip_spawn",
    "report_render",   "env_probe",           "feishu_webhook_post",
};

// One instance is built, on the first call to index(). own_thread is derived here from kOwnThread,
// not from the table rows.
struct Index {
  std::vector<CommandSpec> table = make_table();
  // by_length[n] lists the table positions of the names of n bytes
  std::array<std::vector<std::size_t>, kLongestName + 1> by_length;
  Index() {
    for (std::size_t i = 0; i < table.size(); ++i) {
      by_length[table[i].name.size()].push_back(i);
      for (auto name : kOwnThread) table[i].own_thread = table[i].own_thread || table[i].name == name;
    }
  }
};

// A function-local static, so it is built once, and the language makes that first call
// thread-safe.
const Index& index() {
  static const Index idx;
  return idx;
}

// Describes the value found, for argument errors. Strings are dumped with their JSON quotes, e.g.
// string "abc".
std::string found_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
    case Json::value_t::number_float: return "floating point `" + dump(v) + "`";
    case Json::value_t::string: return "string " + dump(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

constexpr std::string_view kNulInPath = "invalid value: a NUL byte inside a path or name";

// Called only after an is_string check.
bool has_nul(const Json& text) { return text.get_ref<const std::string&>().find('\0') != std::string::npos; }

// Why a present value does not fit the type, or nullopt when it does.
std::optional<std::string> mismatch(const Json& v, ArgType type) {
  auto invalid_type = [&](const char* expected) {
    return "invalid type: " + found_text(v) + ", expected " + expected;
  };
  // Value accepts anything, null included.
  switch (type) {
    case Text:
      if (v.is_string()) return std::nullopt;
      return invalid_type("a string");
    case Boolean:
      if (v.is_boolean()) return std::nullopt;
      return invalid_type("a boolean");
    case Value: return std::nullopt;
    // The JSON library keeps non-negative numbers as unsigned, so an unsigned value passes up to
    // INT64_MAX. 9223372036854775808 gives "invalid value: ... expected i64". Floats such as 1.0
    // fail as a type mismatch.
    case Integer:
      if (v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return "invalid value: integer `" + dump(v) + "`, expected i64";
      }
      return invalid_type("i64");
    // A negative integer such as -1 gives "invalid value: integer `-1`, expected u64".
    case Unsigned:
      if (v.is_number_unsigned()) return std::nullopt;
      if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) return std::nullopt;
        return "invalid value: integer `" + dump(v) + "`, expected u64";
      }
      return invalid_type("u64");
    // An empty array passes. Every item must be a string, and for PathList no item may hold a NUL
    // byte.
    case TextList:
    case PathList:
      if (!v.is_array()) return invalid_type("a sequence");
      for (const auto& item : v) {
        if (!item.is_string()) return "invalid type: " + found_text(item) + ", expected a string";
        if (type == PathList && has_nul(item)) return std::string(kNulInPath);
      }
      return std::nullopt;
    case Path:
      if (!v.is_string()) return invalid_type("a string");
      if (has_nul(v)) return std::string(kNulInPath);
      return std::nullopt;
  }
  return std::nullopt;
}

// When args is not an object, check_args treats every key as absent, so it gets here only when all
// keys are optional. The body then sees an empty object. Any exception from the body becomes a
// failure text naming the command.
Result<OrderedJson> run_body(const CommandSpec& desc, const Json& args, const CommandContext& ctx) {
  if (auto ok = check_args(desc, args); !ok) return fail(ok.error());
  static const Json kEmpty = Json::object();
  Args view(args.is_object() ? args : kEmpty);
  try {
    return desc.body(view, ctx);
  } catch (const std::exception& e) {
    return fail("命令 " + std::string(desc.name) + " 内部错误: " + e.what());
  } catch (...) {
    return fail("命令 " + std::string(desc.name) + " 内部错误");
  }
}

}  // namespace

// Null counts as absent, so the opt_ readers answer nullopt for an explicit null.
const Json* Args::find(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

// The required readers assume check_args has passed: the key is present, not null and of the
// declared type.
std::string Args::text(std::string_view key) const { return find(key)->get<std::string>(); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (auto* v = find(key)) return v->get<std::string>();
  return std::nullopt;
}
std::int64_t Args::integer(std::string_view key) const { return find(key)->get<std::int64_t>(); }
std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  if (auto* v = find(key)) return v->get<std::int64_t>();
  return std::nullopt;
}
std::uint64_t Args::unsigned_integer(std::string_view key) const { return find(key)->get<std::uint64_t>(); }
bool Args::boolean(std::string_view key) const { return find(key)->get<bool>(); }
std::optional<bool> Args::opt_boolean(std::string_view key) const {
  if (auto* v = find(key)) return v->get<bool>();
  return std::nullopt;
}
// Reads obj_ directly, not through find, so it gives null both for an absent key and for an
// explicit null, which a required Value accepts.
Json Args::value(std::string_view key) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? Json() : *it;
}
std::optional<Json> Args::opt_value(std::string_view key) const {
  if (auto* v = find(key)) return *v;
  return std::nullopt;
}
std::vector<std::string> Args::text_list(std::string_view key) const {
  return find(key)->get<std::vector<std::string>>();
}
std::optional<std::vector<std::string>> Args::opt_text_list(std::string_view key) const {
  if (auto* v = find(key)) return v->get<std::vector<std::string>>();
  return std::nullopt;
}

const std::vector<CommandSpec>& command_table() { return index().table; }

// Names outside the length bounds fail without a search. Otherwise only the names of that exact
// length are compared.
const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const auto& idx = index();
  for (std::size_t i : idx.by_length[name.size()])
    if (idx.table[i].name == name) return &idx.table[i];
  return nullptr;
}

// Walks the declared keys in order and returns the first failure. Keys not in the spec are
// ignored.
Result<void> check_args(const CommandSpec& desc, const Json& args) {
  for (const ArgSpec& a : desc.args) {
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    // A required JSON value accepts null; any other null means "not given".
    bool given = v && (a.type == Value && !a.optional ? true : !v->is_null());
    if (!given) {
      if (a.optional) continue;
      if (!v)
        return fail("command " + std::string(desc.name) + " missing required key " + std::string(a.key));
    }
    if (auto why = mismatch(*v, a.type))
      return fail("invalid args `" + std::string(a.key) + "` for command `" + std::string(desc.name) + "`: " + *why);
  }
  return {};
}

std::string thread_failure_text(std::string_view name, std::string_view cause) {
  return "命令 " + std::string(name) + " 无法启动: 创建线程失败: " + std::string(cause);
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Result<OrderedJson> not_built(std::string_view name) { return fail("尚未实现: " + std::string(name)); }

// Returns false only for an unknown name. Once the name is found the result is true, even when no
// thread could be made and respond has already had the failure.
bool dispatch_command(std::string name, Json args, Responder respond, CommandContext ctx) {
  const CommandSpec* desc = find_command(name);
  if (!desc) return false;
  // Short commands run on the shared worker pool; a command that may block for long (a chat
  // stream, a wait for a window) gets a thread of its own. A thread that cannot be created (the
  // process is out of threads or memory) rejects this call alone; the responder is copied into
  // the task so that it is still here to answer.
  auto task = [desc, args = std::move(args), respond, ctx = std::move(ctx)]() mutable {
    Result<OrderedJson> answer = run_body(*desc, args, ctx);
    respond(std::move(answer));
  };
  try {
    // The detached thread owns the task and its copy of respond, and nothing joins it.
    if (desc->own_thread) std::thread(std::move(task)).detach();
    else run_on_worker_pool(std::move(task));
  } catch (const std::system_error& e) {
    respond(fail(thread_failure_text(desc->name, e.what())));
  }
  return true;
}

// Runs synchronously on the caller's thread with the same checks and exception handling. An
// unknown name fails with "Command <name> not found".
Result<OrderedJson> run_command(std::string_view name, const Json& args, const CommandContext& ctx) {
  const CommandSpec* desc = find_command(name);
  if (!desc) return fail(command_not_found_text(name));
  return run_body(*desc, args, ctx);
}

}  // namespace velkor
