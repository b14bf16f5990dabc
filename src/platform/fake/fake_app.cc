/*
 * Implements the headless backend: one thread drains a task queue kept in a shared block apart
 * from the object, while window records, the operation log, kept events, scripts and test settings
 * sit behind that block's mutex. Listeners and on_gone callbacks are copied or moved out under the
 * lock and called after it is released, so they may call back into the object. Recorded changes
 * end in changed(), which wakes wait_for() callers only when some are counted.
 */
#include "platform/fake/fake_app.h"

namespace velkor::platform {

// Blocks until the UI thread has published its id, so on_ui_thread() answers correctly from the
// first call.
FakeApp::FakeApp() {
  ui_ = std::thread(ui_loop, shared_);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return shared_->ui_id != std::thread::id(); });
}

// Tasks still queued are dropped: the loop returns as soon as it sees stopping, even with work
// left.
FakeApp::~FakeApp() {
  {
    std::lock_guard lock(mu_);
    shared_->stopping = true;
  }
  cv_.notify_all();
  shared_->changed.notify_all();
  // Joining its own thread would never return, so when the last handle dies inside a UI task the
  // thread is detached; the loop holds its own reference to the shared block and still reads it
  // safely.
  if (std::this_thread::get_id() == ui_.get_id()) ui_.detach();  // dropped by a UI task
  else ui_.join();
}

// Takes the shared block by value so that it outlives the FakeApp whose destructor may run inside
// a task.
void FakeApp::ui_loop(std::shared_ptr<UiShared> shared) {
  {
    std::lock_guard lock(shared->mu);
    shared->ui_id = std::this_thread::get_id();
  }
  shared->cv.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->mu);
      shared->cv.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      // Stopping wins over a non-empty queue.
      if (shared->stopping || shared->queue.empty()) return;
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    // Runs without the lock, so a task may post further tasks or call any locked member.
    task();
    task = nullptr;  // captures (possibly the last application handle) are released here
    // Notifies only while some thread waits, so ordinary tasks skip the wake-up.
    if (shared->waiters.load() > 0) shared->changed.notify_all();
  }
}

void FakeApp::post_to_ui(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    shared_->queue.push_back(std::move(fn));
  }
  cv_.notify_one();  // only the UI thread waits on the queue
}

bool FakeApp::on_ui_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == shared_->ui_id;
}

void FakeApp::changed() {
  if (shared_->waiters.load() > 0) shared_->changed.notify_all();
}

// A bounded FIFO called with mu_ held: at the limit the oldest entry goes first; a limit of 0
// keeps nothing.
void FakeApp::keep(Kept k) {
  if (kept_limit_ == 0) return;
  if (events_.size() >= kept_limit_) events_.pop_front();
  events_.push_back(std::move(k));
}

// Keeps the payload itself, so events() needs no parsing; the text listener gets a one-element
// span of the dumped text.
void FakeApp::emit(std::string_view event, const OrderedJson& payload) {
  std::function<void(const Event&)> listener;
  TextListener text_listener;
  {
    std::lock_guard lock(mu_);
    keep(Kept{std::string(event), payload, {}});
    listener = event_listener_;
    text_listener = text_listener_;
  }
  if (listener) listener(Event{std::string(event), payload});
  if (text_listener) {
    std::string text = dump(payload);
    text_listener(event, std::span<const std::string>(&text, 1));
  }
  changed();
}

void FakeApp::emit_json(std::string_view event, std::string payload_json) {
  std::vector<std::string> one;
  one.push_back(std::move(payload_json));
  emit_json_all(event, std::move(one));
}

void FakeApp::emit_json_all(std::string_view event, std::vector<std::string> payloads_json) {
  if (payloads_json.empty()) return;
  std::function<void(const Event&)> listener;
  TextListener text_listener;
  {
    std::lock_guard lock(mu_);
    listener = event_listener_;
    text_listener = text_listener_;
    // only the latest fit in the record
    std::size_t from = payloads_json.size() > kept_limit_ ? payloads_json.size() - kept_limit_ : 0;
    // With 10000 kept and 10003 payloads, from is 3, so only the last 10000 pass through keep().
    for (std::size_t i = from; i < payloads_json.size(); ++i)
      keep(Kept{std::string(event), std::nullopt, payloads_json[i]});
  }
  // A text that does not parse is skipped for this listener but still reaches the text listener.
  if (listener)
    for (const auto& text : payloads_json)
      if (auto payload = parse_ordered_json(text)) listener(Event{std::string(event), std::move(*payload)});
  if (text_listener) text_listener(event, payloads_json);
  changed();
}

void FakeApp::record(std::string op) {
  {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
  }
  changed();
}

Result<void> FakeApp::build_window(const WindowSpec& desc) {
  {
    std::lock_guard lock(mu_);
    // A set build failure fails every build and nothing is logged; a duplicate label fails with
    // its own text.
    if (!build_failure_.empty()) return fail(build_failure_);
    if (windows_.count(desc.label)) return fail("a window with the label `" + desc.label + "` already exists");
    windows_[desc.label] = FakeWindow{desc};
  }
  record("build(" + desc.label + ")");
  return {};
}

bool FakeApp::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

namespace {
// Looks up the label under the lock and applies f; an absent label gives "window not found: label"
// and changes nothing, and callers log only on success.
template <class F>
Result<void> with_window(std::mutex& mu, std::map<std::string, FakeApp::FakeWindow, std::less<>>& windows,
                         std::string_view label, F f) {
  std::lock_guard lock(mu);
  auto it = windows.find(label);
  if (it == windows.end()) return fail("window not found: " + std::string(label));
  f(it->second);
  return {};
}
}  // namespace

Result<void> FakeApp::show_window(std::string_view label) {
  auto r = with_window(mu_, windows_, label, [](FakeWindow& w) { w.visible = true; });
  if (r) record("show(" + std::string(label) + ")");
  return r;
}
Result<void> FakeApp::unminimize_window(std::string_view label) {
  auto r = with_window(mu_, windows_, label, [](FakeWindow& w) { w.minimized = false; });
  if (r) record("unminimize(" + std::string(label) + ")");
  return r;
}
Result<void> FakeApp::focus_window(std::string_view label) {
  auto r = with_window(mu_, windows_, label, [](FakeWindow& w) { w.focused = true; });
  if (r) record("focus(" + std::string(label) + ")");
  return r;
}
Result<void> FakeApp::hide_window(std::string_view label) {
  auto r = with_window(mu_, windows_, label, [](FakeWindow& w) { w.visible = false; });
  if (r) record("hide(" + std::string(label) + ")");
  return r;
}
Result<void> FakeApp::close_window(std::string_view label) {
  std::function<void(std::string)> gone;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
      // on_gone is moved out and the window erased under the lock, then called with an empty why
      // after logging; close returns success even for an unknown label.
      gone = std::move(it->second.desc.on_gone);
      windows_.erase(it);
    }
  }
  // A close of a window that is already gone is a no-op, but still recorded for tests.
  record("close(" + std::string(label) + ")");
  if (gone) gone("");
  return {};
}

void FakeApp::user_closes_window(std::string_view label) { (void)close_window(label); }

// Unlike close, copies on_gone and leaves the window in place; an unknown label does nothing and
// logs nothing.
void FakeApp::page_load_fails(std::string_view label, std::string why) {
  std::function<void(std::string)> gone;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it != windows_.end()) gone = it->second.desc.on_gone;
  }
  if (gone) gone(std::move(why));
}

// Every script is stored for its label, callback or not; the value comes at once on the calling
// thread (the handler, or "null" without one) but reaches the callback through post_to_ui, so it
// never runs inline.
Result<void> FakeApp::eval(std::string_view label, std::string script, EvalCallback cb) {
  std::function<Result<std::string>(std::string_view, std::string_view)> handler;
  {
    std::lock_guard lock(mu_);
    if (windows_.find(label) == windows_.end()) return fail("window not found: " + std::string(label));
    scripts_[std::string(label)].push_back(script);
    handler = eval_handler_;
  }
  if (cb) {
    Result<std::string> value = handler ? handler(label, script) : Result<std::string>("null");
    post_to_ui([cb = std::move(cb), value = std::move(value)] { cb(value); });
  }
  return {};
}

bool FakeApp::tray_shown() {
  std::lock_guard lock(mu_);
  return tray_shown_;
}

void FakeApp::set_tray_shown(bool shown) {
  std::lock_guard lock(mu_);
  tray_shown_ = shown;
}

void FakeApp::exit(int code) {
  {
    std::lock_guard lock(mu_);
    // Only the first exit code is kept; every call is still logged.
    if (!exit_code_) exit_code_ = code;
  }
  record("exit(" + std::to_string(code) + ")");
}

void FakeApp::set_eval_handler(std::function<Result<std::string>(std::string_view, std::string_view)> h) {
  std::lock_guard lock(mu_);
  eval_handler_ = std::move(h);
}
void FakeApp::set_build_failure(std::string text) {
  std::lock_guard lock(mu_);
  build_failure_ = std::move(text);
}
void FakeApp::set_event_listener(std::function<void(const Event&)> l) {
  std::lock_guard lock(mu_);
  event_listener_ = std::move(l);
}
void FakeApp::set_event_text_listener(TextListener l) {
  std::lock_guard lock(mu_);
  text_listener_ = std::move(l);
}
void FakeApp::keep_events(std::size_t count) {
  std::lock_guard lock(mu_);
  kept_limit_ = count;
  while (events_.size() > kept_limit_) events_.pop_front();
}

std::vector<std::string> FakeApp::operations() {
  std::lock_guard lock(mu_);
  return ops_;
}
// Copies the record under the lock and parses text entries outside it; one whose text does not
// parse is left out, so the result can be shorter than the record.
std::vector<FakeApp::Event> FakeApp::events() {
  std::deque<Kept> kept;
  {
    std::lock_guard lock(mu_);
    kept = events_;
  }
  std::vector<Event> out;
  out.reserve(kept.size());
  for (auto& k : kept) {
    if (k.payload) {
      out.push_back(Event{std::move(k.name), std::move(*k.payload)});
    } else if (auto payload = parse_ordered_json(k.payload_json)) {
      out.push_back(Event{std::move(k.name), std::move(*payload)});
    }
  }
  return out;
}
std::optional<FakeApp::FakeWindow> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
std::optional<int> FakeApp::exit_code() {
  std::lock_guard lock(mu_);
  return exit_code_;
}
std::vector<std::string> FakeApp::evaluated_scripts(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

// Posts a marker and blocks until it runs; the queue is FIFO, so every earlier task has run by
// then. Callers must not be on the UI thread, where the marker could never run.
void FakeApp::drain_ui() {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post_to_ui([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

bool FakeApp::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Counted before the first look, so that a change made after that look wakes this thread.
  shared_->waiters.fetch_add(1);
  // Takes the waiter count back down on every return path.
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{shared_->waiters};
  std::unique_lock lock(mu_);
  for (;;) {
    // pred runs without the lock because it may call the accessors, which take it.
    lock.unlock();
    bool ok = pred();
    lock.lock();
    if (ok) return true;
    // Sleeps at most 20 ms per turn, so a change that notifies no one is still seen soon; only a
    // timeout past the deadline ends the wait, after one last look. With a 50 ms limit the thread
    // wakes near 20, 40 and 50 ms.
    if (shared_->changed.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();  // pred may read the recorded state, which takes the lock
      return pred();
    }
  }
}

}  // namespace velkor::platform
