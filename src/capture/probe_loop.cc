/*
 * Runs a timed loop that, once per period, has a capture window's web view run its scripts and
 * hand back the page slot, then files each pulled value by its kind. The loop object is kept alive
 * only by the shared pointer in its pending post or timer handler. Each cycle posts its requests
 * to the UI thread and arms the next wait at once, without waiting for the scripts to finish.
 */
#include "capture/probe_loop.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>

#include "capture/captured_json.h"
#include "core/text.h"

namespace velkor {
namespace {

struct PullLoop : std::enable_shared_from_this<PullLoop> {
  PullLoop(boost::asio::io_context& io, ProbeSession s, PullTiming t)
      : timer(io), session(std::move(s)), timing(std::move(t)) {}

  // Counts before arming: with cycles = 500, the 500th call arms the last wait; the 501st, from
  // that wait's handler, runs on_end and lets the loop go. With cycles = 0, on_end runs at once
  // and no request is ever posted.
  void next_cycle() {
    if (counter >= timing.cycles) {
      if (timing.on_end) timing.on_end();
      return;
    }
    ++counter;
    timer.expires_after(timing.period);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // An aborted wait ends the loop without calling on_end.
      if (ec) return;  // the loop's io_context is shutting down
      self->post_requests();
      self->next_cycle();
    });
  }

  // Hands this cycle's three requests to the UI thread, in the order pre-script, probe, pull.
  void post_requests() {
    // When the application is gone this cycle posts nothing, but the cycle still counts toward the
    // total.
    auto app = session.app.lock();
    if (!app) return;
    platform::App* ui = app.get();  // alive while its own UI thread runs the task
    app->post_to_ui([ui, label = session.label, pre = session.pre_script, probe = session.probe,
                     tag = session.tag, store = session.store, injected = injected] {
      if (pre) (void)ui->eval(label, *pre);
      // Only the probe's result decides the success line; the pre-script's result is ignored.
      bool accepted = ui->eval(label, std::string(probe)).has_value();
      if (accepted && !injected->exchange(true))
        std::fprintf(stderr, "[velkor] %s: 探针注入成功（此后每 1.2s 兜底重注入 + 周期回拉页面槽）\n", tag.c_str());
      (void)ui->eval(label, std::string(kSlotPullScript), [tag, store](Result<std::string> value) {
        // A failed evaluation of the pull script files nothing.
        if (!value) return;
        if (auto line = route_pulled_slot(*store, tag, *value)) std::fputs(line->c_str(), stderr);
      });
    });
  }

  boost::asio::steady_timer timer;
  ProbeSession session;
  PullTiming timing;
  int counter = 0;
  std::shared_ptr<std::atomic<bool>> injected = std::make_shared<std::atomic<bool>>(false);
};

// Sizes used only in trace lines: 0 when the payload is not an object, or the key is missing or of
// another type.
std::size_t text_bytes(const Json& payload, const char* key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0;
}

std::size_t list_size(const Json& payload, const char* key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  return it != payload.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

void start_probe_pull_loop(boost::asio::io_context& io, ProbeSession session, PullTiming timing) {
  auto loop = std::make_shared<PullLoop>(io, std::move(session), std::move(timing));
  boost::asio::post(io, [loop] { loop->next_cycle(); });
}

std::optional<std::string> route_pulled_slot(CaptureState& store, std::string_view tag, std::string_view result) {
  std::string_view text = trim_unicode(result);
  // An empty slot comes back as null from the pull script and files nothing.
  if (text.empty() || text == "null") return std::nullopt;
  if (text.size() > kPulledTextLimit)
    return "[velkor] " + std::string(tag) + ": 回拉的内容有 " + std::to_string(text.size()) + " 字节，超过 16 MiB，没有收下\n";
  auto value = parse_captured_json_lenient(text);
  if (!value) return std::nullopt;
  // A JSON string is parsed once more, so the text "{...}" and a string holding that text file the
  // same way. A string found inside that one is not unwrapped again.
  if (value->is_string()) {
    value = parse_captured_json_lenient(value->get_ref<const std::string&>());
    if (!value) return std::nullopt;
  }
  if (!value->is_object()) return std::nullopt;
  // A value without payload files nothing. A missing or non-string kind leaves kind empty, which
  // sends the payload to competitor filing.
  auto payload_it = value->find("payload");
  if (payload_it == value->end()) return std::nullopt;
  Json payload = std::move(*payload_it);
  auto kind_it = value->find("kind");
  std::string_view kind = kind_it != value->end() && kind_it->is_string()
                              ? std::string_view(kind_it->get_ref<const std::string&>())
                              : std::string_view();
  std::string prefix = "[velkor] " + std::string(tag) + ": ";
  if (kind == "transcript") {
    std::string line = prefix + "回拉到字幕 " + std::to_string(text_bytes(payload, "transcript")) + " 字节 → transcript 槽\n";
    store.transcript.replace(std::move(payload));
    return line;
  }
  if (kind == "backend") {
    std::string line = prefix + "回拉到后台数据 " + std::to_string(text_bytes(payload, "text")) + " 字节 → backend 槽\n";
    store.backend.replace(std::move(payload));
    return line;
  }
  if (kind == "lives") {
    std::string line = prefix + "回拉到场次列表 " + std::to_string(list_size(payload, "items")) + " 场 → lives 槽\n";
    store.lives.replace(std::move(payload));
    return line;
  }
  // Unknown or missing kinds go to the competitor filing and give no trace line.
  file_competitor_value(store, std::move(payload));
  return std::nullopt;
}

}  // namespace velkor
