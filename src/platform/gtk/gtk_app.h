// The GTK 3 + WebKitGTK backend of platform::App. Everything here runs on the UI thread (the
// thread that called run_desktop) except post_to_ui, emit, exit and on_ui_thread.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/event_batch.h"
#include "platform/window_theme.h"

namespace velkor::platform::gtk {

inline constexpr std::string_view kAppScheme = "velkor";
inline constexpr std::string_view kFileScheme = "velkor-file";
inline constexpr std::string_view kAppOrigin = "velkor://app";

// A window and its web view. Found by label at every use: a window that is gone has no record.
struct WindowRecord {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(DesktopConfig config, DesktopHooks hooks);
  ~GtkApp() override;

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

  // --- backend internals (UI thread) ---
  const DesktopConfig& config() const { return config_; }
  const DesktopHooks& hooks() const { return hooks_; }
  int exit_code() const { return exit_code_.load(); }
  WebKitWebContext* context() const { return context_; }
  // The main window's web view, or nullptr when it is gone.
  WebKitWebView* main_view() const;
  GtkWindow* main_window() const;
  const WindowRecord* find(std::string_view label) const;
  void forget(std::string_view label);  // the window was destroyed
  Result<void> create_tray(TraySpec desc);
  // An item host took the tray item, or a legacy tray embedded the fallback icon.
  bool tray_shown() override;
  std::uint64_t page_loads() const override { return page_loads_.load(); }
  void page_load_committed() { ++page_loads_; }
  // The main page finished a load: scripts asked for before its first load are evaluated now.
  void main_page_finished_loading();
  // The look the main window is painted in before its page paints (the page's last look, kept in
  // the data folder); the page sets it with plugin:theme|set.
  WindowLook window_look() const { return window_look_->look(); }
  void set_window_look(WindowLook look);
  // Event subscriptions of the main page (plugin:event|listen), cleared when it loads anew.
  std::map<std::string, std::set<std::int64_t>, std::less<>>& subscriptions() { return subscriptions_; }
  struct Tray;  // tray.cc
  // Test-only hooks enabled by environment variables (see desktop.cc).
  bool test_hooks() const { return test_hooks_; }
  void set_test_hooks(bool on) { test_hooks_ = on; }

 private:
  Result<WindowRecord*> window_for(std::string_view label);
  void deliver_events();  // the events added since the last delivery, in one evaluation

  DesktopConfig config_;
  DesktopHooks hooks_;
  std::thread::id ui_id_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quitting_{false};
  std::atomic<std::uint64_t> page_loads_{0};
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::map<std::string, std::set<std::int64_t>, std::less<>> subscriptions_;
  std::shared_ptr<Tray> tray_;
  std::shared_ptr<WindowLookStore> window_look_;
  GtkCssProvider* window_css_ = nullptr;  // the main window's background
  EventBatch events_;
  bool delivering_ = false;  // a batch is being evaluated in the page
  bool test_hooks_ = false;
  // Scripts for the main page asked for before its first load finished. Evaluated at once they
  // would run in the blank document that the load replaces, and be lost.
  bool main_loaded_ = false;
  std::vector<std::pair<std::string, EvalCallback>> early_evals_;
};

// Pieces of the backend, one file each.
WebKitWebContext* make_web_context(GtkApp& app);                       // webview.cc
WebKitWebView* make_main_view(GtkApp& app);                            // webview.cc
WebKitWebView* make_plain_view(GtkApp& app);                           // webview.cc
void install_bridge(GtkApp& app, WebKitUserContentManager* manager);   // bridge.cc
void install_drop_handler(GtkApp& app, WebKitWebView* view);           // bridge.cc
void register_schemes(GtkApp& app, WebKitWebContext* context);         // schemes.cc
Result<void> open_in_browser(std::string_view url);                    // bridge.cc
GdkPixbuf* pixbuf_from_png(std::string_view png, std::string* error);  // tray.cc

}  // namespace velkor::platform::gtk
