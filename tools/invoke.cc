// velkor-invoke: runs commands through the real dispatcher on the headless backend.
//
//   velkor-invoke NAME ['JSON']   prints the result as JSON and exits 0, or prints the failure
//                                 text on standard error and exits 1.
//   velkor-invoke                 reads {"cmd": NAME, "args": {...}} lines from standard input,
//                                 keeps all state across lines, answers each line with
//                                 {"ok": value} or {"err": text} and prints every event as
//                                 {"event": name, "payload": value}, in the order they happen.
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "capture/capture_state.h"
#include "core/json.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"

namespace {

using velkor::Json;
using velkor::Result;

std::mutex out_mu;

void print_line(const velkor::OrderedJson& line) {
  std::lock_guard lock(out_mu);
  std::cout << velkor::dump(line) << '\n' << std::flush;
}

Result<velkor::OrderedJson> call(const std::string& name, Json args, const velkor::CommandContext& ctx) {
  auto promise = std::make_shared<std::promise<Result<velkor::OrderedJson>>>();
  auto answer = promise->get_future();
  bool known = velkor::dispatch_command(
      name, std::move(args), [promise](Result<velkor::OrderedJson> r) { promise->set_value(std::move(r)); }, ctx);
  if (!known) return velkor::fail(velkor::command_not_found_text(name));
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  auto app = std::make_shared<velkor::platform::FakeApp>();
  velkor::CommandContext ctx{app, std::make_shared<velkor::CaptureState>()};

  if (argc >= 2) {
    Json args = Json::object();
    if (argc >= 3) {
      auto parsed = velkor::parse_json(argv[2]);
      if (!parsed) {
        std::cerr << "invalid JSON arguments: " << parsed.error() << '\n';
        return 2;
      }
      args = std::move(*parsed);
    }
    auto result = call(argv[1], std::move(args), ctx);
    if (!result) {
      std::cerr << result.error() << '\n';
      return 1;
    }
    std::cout << velkor::dump(*result) << '\n';
    return 0;
  }

  app->set_event_listener([](const velkor::platform::FakeApp::Event& e) {
    print_line(velkor::OrderedJson{{"event", e.name}, {"payload", e.payload}});
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = velkor::parse_json_lenient(line);
    if (!request && request.error().starts_with(velkor::kJsonTooDeepText)) {
      print_line(velkor::OrderedJson{{"err", "invalid JSON line: " + request.error()}});
      continue;
    }
    if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
      print_line(velkor::OrderedJson{{"err", "expected a line {\"cmd\": NAME, \"args\": {...}}"}});
      continue;
    }
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    auto result = call((*request)["cmd"].get<std::string>(), std::move(args), ctx);
    if (result) print_line(velkor::OrderedJson{{"ok", *result}});
    else print_line(velkor::OrderedJson{{"err", result.error()}});
  }
  return 0;
}
