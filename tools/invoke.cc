// velkor-invoke: runs commands through the real dispatcher on the headless backend.
//
//   velkor-invoke NAME ['JSON']   prints the result as JSON and exits 0, or prints the failure
//                                 text on standard error and exits 1; a sidecar script the
//                                 command started is stopped before it exits.
//   velkor-invoke                 reads {"cmd": NAME, "args": {...}} lines from standard input,
//                                 keeps all state across lines, answers each line with
//                                 {"ok": value} or {"err": text} and prints every event as
//                                 {"event": name, "payload": value}, in the order they happen.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "capture/capture_state.h"
#include "core/json.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "sidecar/sidecar.h"

namespace {

using velkor::Json;
using velkor::Result;

// A pipe holds 64 KiB unless asked for more, and a large answer would go out in 64 KiB steps,
// each waiting for the reader: asks for room for `bytes` (the system caps it, 1 MiB by default).
void widen_stdout_pipe(std::size_t bytes) {
  static std::size_t room = 65536;
  if (bytes <= room) return;
  int got = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(bytes, 1 << 20)));
  room = got > 0 ? static_cast<std::size_t>(got) : SIZE_MAX;  // not a pipe, or refused: no more asking
}

// Writes all of `text` to standard output; a reader that went away ends the writing silently.
void write_out(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Standard output for the line mode: lines are written straight into one queue in order and a
// writer thread writes whatever has gathered in one call, so a burst of events costs a few writes,
// not one per line, and each line still goes out as soon as the writer is free. The writer is
// woken only when it waits; the events handed over together go in under one lock. Never
// destroyed: an event may still be printed from another thread while the process ends.
class LineWriter {
 public:
  LineWriter() { std::thread([this] { run(); }).detach(); }
  // Waits until every line queued so far has been written.
  void flush() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_.empty() && !writing_; });
  }
  void print(const velkor::OrderedJson& line) { print_text(velkor::dump(line)); }
  // One line of JSON text already written.
  void print_text(std::string_view text) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      pending_ += text;
      pending_ += '\n';
      wake = idle_;
    }
    if (wake) cv_.notify_all();
  }
  // {"ok": value}, the value written straight into the queue (a text answer is escaped there).
  void print_ok(const velkor::OrderedJson& value) {
    std::string dumped = value.is_string() ? std::string() : velkor::dump(value);
    bool wake;
    {
      std::lock_guard lock(mu_);
      pending_ += "{\"ok\":";
      if (value.is_string()) velkor::append_json_string(pending_, value.get_ref<const std::string&>());
      else pending_ += dumped;
      pending_ += "}\n";
      wake = idle_;
    }
    if (wake) cv_.notify_all();
  }
  // {"event": name, "payload": payload} lines, one per payload (compact JSON text), in order.
  void print_events(std::string_view event, std::span<const std::string> payloads_json) {
    std::string head = "{\"event\":";
    velkor::append_json_string(head, event);
    head += ",\"payload\":";
    std::size_t size = 0;
    for (const auto& p : payloads_json) size += head.size() + p.size() + 2;
    bool wake;
    {
      std::lock_guard lock(mu_);
      pending_.reserve(pending_.size() + size);
      for (const auto& p : payloads_json) {
        pending_ += head;
        pending_ += p;
        pending_ += "}\n";
      }
      wake = idle_;
    }
    if (wake) cv_.notify_all();
  }

 private:
  void run() {
    std::string out;
    std::unique_lock lock(mu_);
    for (;;) {
      idle_ = true;
      cv_.wait(lock, [&] { return !pending_.empty(); });
      idle_ = false;
      out.swap(pending_);
      writing_ = true;
      lock.unlock();
      widen_stdout_pipe(out.size());
      write_out(out);  // a reader that is gone drops the lines
      out.clear();
      lock.lock();
      writing_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool writing_ = false;
  bool idle_ = false;  // the writer waits for lines
};

Result<velkor::OrderedJson> call(const std::string& name, Json args, const velkor::CommandContext& ctx) {
  auto promise = std::make_shared<std::promise<Result<velkor::OrderedJson>>>();
  auto answer = promise->get_future();
  bool known = velkor::dispatch_command(
      name, std::move(args), [promise](Result<velkor::OrderedJson> r) { promise->set_value(std::move(r)); }, ctx);
  if (!known) return velkor::fail(velkor::command_not_found_text(name));
  return answer.get();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A command's own thread answers and then ends; when the input ends at that moment the runner may
// exit while that thread is still releasing OpenSSL's per-thread state, which the leak check at
// exit then reports. That state is the TLS library's, freed on thread exit, not ours.
// Standard error is part of the runner's output, so the list of used suppressions is not printed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
  auto app = std::make_shared<velkor::platform::FakeApp>();
  velkor::CommandContext ctx{app, std::make_shared<velkor::CaptureState>()};
  app->keep_events(0);  // events are printed (line mode) or dropped, never kept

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
    // The runner ends here: a sidecar script the command started ends with it, as at the
    // application's quit.
    velkor::clip_stop_run();
    if (!result) {
      std::cerr << result.error() << '\n';
      return 1;
    }
    // A text answer (a whole chat reply may be megabytes) is written out while it is escaped.
    if (result->is_string()) {
      const auto& text = result->get_ref<const std::string&>();
      widen_stdout_pipe(text.size() + 2);
      velkor::write_json_string(text, write_out);
      write_out("\n");
    } else {
      write_out(velkor::dump(*result) + '\n');
    }
    return 0;
  }

  LineWriter& out = *new LineWriter();
  app->set_event_text_listener([&out](std::string_view event, std::span<const std::string> payloads_json) {
    out.print_events(event, payloads_json);
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = velkor::parse_json_lenient(line);
    if (!request && request.error().starts_with(velkor::kJsonTooDeepText)) {
      out.print(velkor::OrderedJson{{"err", "invalid JSON line: " + request.error()}});
      continue;
    }
    if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
      out.print(velkor::OrderedJson{{"err", "expected a line {\"cmd\": NAME, \"args\": {...}}"}});
      continue;
    }
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    auto result = call((*request)["cmd"].get<std::string>(), std::move(args), ctx);
    // {"ok": value} or {"err": text}, the value written once
    if (result) out.print_ok(*result);
    else out.print(velkor::OrderedJson{{"err", result.error()}});
  }
  out.flush();
  return 0;
}
