// The desktop layer's neutral interface: the event loop's thread, events to the main page, windows
// by label and their web views. Backends: platform/gtk (GTK 3 + WebKitGTK) and platform/fake
// (headless, records every operation). Nothing outside platform/ includes GTK or WebKit.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velkor::platform {

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  // Called on the UI thread when the window is gone (closed by anyone: why is empty) and when its
  // page could not be loaded (why is the engine's text; the window stays). Not for the main window.
  std::function<void(std::string why)> on_gone;
};

// Result of evaluating a script: the value as JSON text, or the web view's failure text.
using EvalCallback = std::function<void(Result<std::string>)>;

class App {
 public:
  virtual ~App() = default;

  // Queues fn for the UI thread. Never runs fn inline, whatever thread calls it.
  virtual void post_to_ui(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;

  // Broadcasts an event to the main page; payloads arrive in emission order. Any thread. The
  // payload keeps its members' order (event payloads are fixed records); a Json converts.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // The same with the payload already written as compact JSON text, so that a hot path (a chat
  // stream's pieces) encodes it once. Backends that keep the text override this; the default
  // reads it back and calls emit().
  virtual void emit_json(std::string_view event, std::string payload_json) {
    if (auto payload = parse_ordered_json(payload_json)) emit(event, *payload);
  }
  // Several events of one name at once, in order: a backend that hands events to another thread
  // hands these over together. The default emits them one by one.
  virtual void emit_json_all(std::string_view event, std::vector<std::string> payloads_json) {
    for (auto& payload : payloads_json) emit_json(event, std::move(payload));
  }

  // Window operations: UI thread only (use run_on_ui from elsewhere). Operations on a label that
  // has no window fail with a text and touch nothing.
  virtual Result<void> build_window(const WindowSpec& desc) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> close_window(std::string_view label) = 0;

  // Evaluates a script in the window's web view. With a callback, the callback later receives the
  // script's value as JSON text (on the UI thread); without one, the result is discarded.
  virtual Result<void> eval(std::string_view label, std::string script, EvalCallback cb = {}) = 0;

  // Asks the event loop to end the process with this code. Any thread.
  virtual void exit(int code) = 0;

  // How many loads of the main page have begun (a reload after its web process died included).
  // Work that a page asked for and that only that page can take (a model's reply) ends once the
  // count has moved on. Any thread.
  virtual std::uint64_t page_loads() const { return 0; }

  // Whether the desktop shows the application's tray icon, through which a hidden main window
  // comes back. UI thread.
  virtual bool tray_shown() { return true; }
};

using AppHandle = std::shared_ptr<App>;

// Runs fn on the UI thread: at once when already there, else posted (never waited for).
inline void run_on_ui(App& app, std::function<void()> fn) {
  if (app.on_ui_thread()) fn();
  else app.post_to_ui(std::move(fn));
}

}  // namespace velkor::platform
