// The command surface: the 48 command names with their argument keys and types, and the
// dispatcher that runs each call as a task of its own and answers it exactly once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_state.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace velkor {

// What a command may receive besides its JSON arguments.
struct CommandContext {
  platform::AppHandle app;
  std::shared_ptr<CaptureState> capture;
};

// Path and PathList are texts that name files, folders, programs or process arguments: a NUL byte
// in them is refused, since the system would silently cut the text there.
enum class ArgType { Text, Integer, Unsigned, Boolean, Value, TextList, Path, PathList };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// Arguments that have passed the table's checks; read them by key. An optional key that was
// absent or null reads as nullopt.
class Args {
 public:
  explicit Args(const Json& object) : obj_(object) {}
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  Json value(std::string_view key) const;  // a required JSON value (null is a value)
  std::optional<Json> opt_value(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  const Json& obj_;
};

using CommandBody = Result<OrderedJson> (*)(const Args& args, const CommandContext& ctx);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandBody body;
  // Network exchanges, child processes and waits without a limit run on a thread of their own;
  // every other command runs on the small shared pool of workers.
  bool own_thread = false;
};

// The 48 commands, grouped by name length.
const std::vector<CommandSpec>& command_table();

// Exact, case-sensitive lookup: the length first, then byte for byte.
const CommandSpec* find_command(std::string_view name);

// Checks the arguments in table order; the first failing key gives
// "command {} missing required key {}" or "invalid args `{key}` for command `{name}`: {why}".
Result<void> check_args(const CommandSpec& desc, const Json& args);

std::string command_not_found_text(std::string_view name);

// The rejection of a call whose thread cannot be created:
// "命令 {name} 无法启动: 创建线程失败: {cause}".
std::string thread_failure_text(std::string_view name, std::string_view cause);

// Text of a command that is not built yet.
Result<OrderedJson> not_built(std::string_view name);

using Responder = std::function<void(Result<OrderedJson>)>;

// Starts the named command as a detached task and returns true, or returns false for an unknown
// name (the caller rejects with command_not_found_text). The task runs on the shared worker pool,
// or on a thread of its own for a command marked own_thread. `respond` is called exactly once, on
// the task's thread, or on the calling thread with thread_failure_text when no thread can be
// created. An exception thrown by a body is answered as a failure.
bool dispatch_command(std::string name, Json args, Responder respond, CommandContext ctx);

// Runs a known command on the calling thread (argument checks and body), for the runner tools.
Result<OrderedJson> run_command(std::string_view name, const Json& args, const CommandContext& ctx);

}  // namespace velkor
