// Headless backend: a UI thread of its own that runs posted work in order, windows kept as
// records, every window operation written to an operation log ("hide(main)", "close(x)",
// "exit(0)"), the latest events kept in order (a bounded record) and handed to optional listeners.
// An event wakes no thread unless one waits in wait_for().
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <atomic>
#include <vector>

#include "platform/app.h"

namespace velkor::platform {

class FakeApp final : public App {
 public:
  struct FakeWindow {
    WindowSpec desc;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
  };
  struct Event {
    std::string name;
    OrderedJson payload;
  };

  FakeApp();
  ~FakeApp() override;

  void post_to_ui(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_json(std::string_view event, std::string payload_json) override;
  void emit_json_all(std::string_view event, std::vector<std::string> payloads_json) override;
  Result<void> build_window(const WindowSpec& desc) override;
  bool has_window(std::string_view label) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> eval(std::string_view label, std::string script, EvalCallback cb = {}) override;
  void exit(int code) override;
  bool tray_shown() override;
  std::uint64_t page_loads() const override { return page_loads_.load(); }

  // --- test controls ---
  // The main page begins a new load (as after its web process died).
  void reload_page() { ++page_loads_; }
  // Answers eval calls: given label and script, the JSON text of the value (or a failure).
  void set_eval_handler(std::function<Result<std::string>(std::string_view, std::string_view)> h);
  // What the desktop does to a window on its own: the user closes it, or its page fails to load
  // (the window's on_gone hears of both, on the UI thread; call these from there).
  void user_closes_window(std::string_view label);
  void page_load_fails(std::string_view label, std::string why);
  // Makes the next build_window calls fail with this text (empty: succeed).
  void set_build_failure(std::string text);
  // Whether tray_shown() answers that a tray host shows the icon (true unless set).
  void set_tray_shown(bool shown);
  // Called for each event as it is emitted (on the emitting thread).
  void set_event_listener(std::function<void(const Event&)> l);
  // Called with the events of one emission as compact JSON text, in order, on the emitting
  // thread: one call for the events handed over together. Nothing is read back.
  using TextListener = std::function<void(std::string_view event, std::span<const std::string> payloads_json)>;
  void set_event_text_listener(TextListener l);
  // How many of the latest events events() keeps (kKeptEvents unless set; 0 keeps none).
  static constexpr std::size_t kKeptEvents = 10000;
  void keep_events(std::size_t count);

  std::vector<std::string> operations();
  // The latest events (at most the kept count), oldest first.
  std::vector<Event> events();
  std::optional<FakeWindow> window(std::string_view label);
  std::optional<int> exit_code();
  std::vector<std::string> evaluated_scripts(std::string_view label);

  // Waits until every task posted so far has run on the UI thread.
  void drain_ui();
  // Waits until pred() holds (checked after each UI task and event), at most `limit`.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void record(std::string op);
  // Wakes the threads in wait_for(), if any.
  void changed();
  // An event as it is kept: the payload as given, or its JSON text (read back when asked for).
  struct Kept {
    std::string name;
    std::optional<OrderedJson> payload;
    std::string payload_json;
  };
  void keep(Kept k);  // with mu_ held

  // The UI thread's queue lives apart from the object: the last handle to the application may be
  // dropped by a task running on the UI thread itself, and the loop must then end without
  // touching the destroyed object.
  struct UiShared {
    std::mutex mu;
    std::condition_variable cv;  // the UI thread waits here for work
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread::id ui_id;
    std::condition_variable changed;  // wait_for() waits here
    std::atomic<int> waiters{0};      // threads in wait_for()
  };
  static void ui_loop(std::shared_ptr<UiShared> shared);

  std::shared_ptr<UiShared> shared_ = std::make_shared<UiShared>();
  std::mutex& mu_ = shared_->mu;
  std::condition_variable& cv_ = shared_->cv;
  std::thread ui_;

  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<std::string> ops_;
  std::deque<Kept> events_;
  std::size_t kept_limit_ = kKeptEvents;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  std::optional<int> exit_code_;
  bool tray_shown_ = true;
  std::atomic<std::uint64_t> page_loads_{1};
  std::string build_failure_;
  std::function<Result<std::string>(std::string_view, std::string_view)> eval_handler_;
  std::function<void(const Event&)> event_listener_;
  TextListener text_listener_;
};

}  // namespace velkor::platform
