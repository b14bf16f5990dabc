// GtkApp: the UI thread's queue, event delivery to the main page, exit.
#include <cstdio>
#include <memory>
#include <utility>

#include "core/fs.h"
#include "platform/gtk/gtk_app.h"

namespace velkor::platform::gtk {

GtkApp::~GtkApp() {
  if (window_css_) g_object_unref(window_css_);
}

GtkApp::GtkApp(DesktopConfig config, DesktopHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)), ui_id_(std::this_thread::get_id()) {
  context_ = make_web_context(*this);
  auto root = app_data_root();
  window_look_ = std::make_shared<WindowLookStore>(root ? *root / kWindowLookFileName : fs::path());
}

namespace {

// The window (under the web view until it has painted) and the web view (until the page paints
// its own background, and wherever the page leaves the background transparent) in the look's
// page background.
void paint_look(GtkCssProvider* css, WebKitWebView* view, WindowLook look) {
  Rgb bg = window_look_background(look);
  char rule[64];
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", bg.r, bg.g, bg.b);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1.0};
  if (view) webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace

void GtkApp::set_window_look(WindowLook look) {
  if (!window_look_->set(look) || !window_css_) return;
  paint_look(window_css_, main_view(), look);
}


void GtkApp::post_to_ui(std::function<void()> fn) {
  // Always queued, even from the UI thread itself: an idle source never runs the task inline. At
  // default priority, so replies and events do not wait behind redraws and layout.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[velkor] UI task failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool GtkApp::on_ui_thread() const { return std::this_thread::get_id() == ui_id_; }

void GtkApp::emit(std::string_view event, const OrderedJson& payload) { emit_json(event, dump(payload)); }

void GtkApp::emit_json(std::string_view event, std::string payload_json) {
  // The first event of a turn queues one delivery; the rest ride along with it.
  if (events_.add_json(event, std::move(payload_json)))
    post_to_ui([self = shared_from_this()] { self->deliver_events(); });
}

void GtkApp::emit_json_all(std::string_view event, std::vector<std::string> payloads_json) {
  if (events_.add_json_all(event, std::move(payloads_json)))
    post_to_ui([self = shared_from_this()] { self->deliver_events(); });
}

void GtkApp::deliver_events() {
  // One batch at a time: while the page still works through the last one, events gather and go
  // together when it is done, so a flood turns into few large evaluations.
  if (delivering_) return;
  std::vector<EventBatch::Item> items = events_.take();
  WebKitWebView* view = main_view();
  if (!view || items.empty()) return;
  std::string script = delivery_script(items, [this](std::string_view event) {
    auto it = subscriptions_.find(event);
    return it != subscriptions_.end() && !it->second.empty();
  });
  if (script.empty()) return;
  delivering_ = true;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::weak_ptr<GtkApp>> weak(static_cast<std::weak_ptr<GtkApp>*>(p));
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
          g_object_unref(v);
        if (auto self = weak->lock()) {
          self->delivering_ = false;
          self->deliver_events();  // what gathered meanwhile
        }
      },
      new std::weak_ptr<GtkApp>(weak_from_this()));
}

void GtkApp::exit(int code) {
  if (quitting_.exchange(true)) return;
  exit_code_ = code;
  post_to_ui([] { gtk_main_quit(); });
}

// --- windows ------------------------------------------------------------------------------------

const WindowRecord* GtkApp::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

WebKitWebView* GtkApp::main_view() const {
  const WindowRecord* r = find("main");
  return r ? r->view : nullptr;
}

GtkWindow* GtkApp::main_window() const {
  const WindowRecord* r = find("main");
  return r ? r->window : nullptr;
}

void GtkApp::forget(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
  if (label == "main") {
    subscriptions_.clear();
    delivering_ = false;
    // the page these scripts waited for will not load
    for (auto& [script, cb] : std::exchange(early_evals_, {}))
      if (cb) cb(fail("window not found: main"));
  }
}

Result<WindowRecord*> GtkApp::window_for(std::string_view label) {
  if (!on_ui_thread()) return fail("window operations run on the UI thread");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found: " + std::string(label));
  return &it->second;
}

bool GtkApp::has_window(std::string_view label) { return on_ui_thread() && find(label) != nullptr; }

Result<void> GtkApp::show_window(std::string_view label) {
  auto w = window_for(label);
  if (!w) return fail(w.error());
  gtk_widget_show(GTK_WIDGET((*w)->window));
  return {};
}

Result<void> GtkApp::unminimize_window(std::string_view label) {
  auto w = window_for(label);
  if (!w) return fail(w.error());
  gtk_window_deiconify((*w)->window);
  return {};
}

Result<void> GtkApp::focus_window(std::string_view label) {
  auto w = window_for(label);
  if (!w) return fail(w.error());
  gtk_window_present((*w)->window);
  return {};
}

Result<void> GtkApp::hide_window(std::string_view label) {
  auto w = window_for(label);
  if (!w) return fail(w.error());
  gtk_widget_hide(GTK_WIDGET((*w)->window));
  return {};
}

Result<void> GtkApp::close_window(std::string_view label) {
  if (!on_ui_thread()) return fail("window operations run on the UI thread");
  const WindowRecord* r = find(label);
  if (!r) return {};  // already gone
  // Destroying emits "destroy", whose handler forgets the record.
  gtk_widget_destroy(GTK_WIDGET(r->window));
  return {};
}

namespace {

struct WindowSignals {
  GtkApp* app;
  std::string label;
  std::function<void(std::string)> on_gone;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  const auto& hook = s->app->hooks().on_close_requested;
  return hook && hook(s->app->shared_from_this(), s->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  s->app->forget(s->label);
  if (auto gone = std::exchange(s->on_gone, nullptr)) gone("");
}

// The page of a capture window could not be loaded (offline, a name that does not resolve): the
// window shows the engine's error text and its owner hears of it. A load the page or the user
// stopped is no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) {
  auto* s = static_cast<WindowSignals*>(p);
  if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  if (s->on_gone) s->on_gone(error->message ? error->message : "");
  return FALSE;  // the engine still shows its error page
}

std::string resolve_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:")) return std::string(url);
  std::string path(url);
  if (!path.starts_with("/")) path = "/" + path;
  return std::string(kAppOrigin) + path;
}

}  // namespace

Result<void> GtkApp::build_window(const WindowSpec& desc) {
  if (!on_ui_thread()) return fail("window operations run on the UI thread");
  if (find(desc.label)) return fail("a window with the label `" + desc.label + "` already exists");
  bool is_main = desc.label == "main";
  WebKitWebView* view = is_main ? make_main_view(*this) : make_plain_view(*this);
  if (!view) return fail("the web view could not be created");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), desc.title.c_str());
  if (desc.width > 0 && desc.height > 0) gtk_window_set_default_size(GTK_WINDOW(window), desc.width, desc.height);
  if (desc.min_width || desc.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = desc.min_width.value_or(0);
    geometry.min_height = desc.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!config_.icon_png.empty()) {
    std::string error;
    if (GdkPixbuf* icon = pixbuf_from_png(config_.icon_png, &error)) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
  }
  if (is_main) {
    if (!window_css_) window_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(window_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    paint_look(window_css_, view, window_look());
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  windows_[desc.label] = WindowRecord{desc.label, GTK_WINDOW(window), view};
  auto* signals = new WindowSignals{this, desc.label, is_main ? nullptr : desc.on_gone};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), signals);
  if (!is_main) g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), signals);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), signals,
                        [](gpointer p, GClosure*) { delete static_cast<WindowSignals*>(p); }, G_CONNECT_DEFAULT);

  gtk_widget_show_all(window);
  // Only the main window's addresses are app paths; every other window opens an outside address
  // exactly as given.
  webkit_web_view_load_uri(view, (is_main ? resolve_url(desc.url) : desc.url).c_str());
  return {};
}

void GtkApp::main_page_finished_loading() {
  main_loaded_ = true;
  for (auto& [script, cb] : std::exchange(early_evals_, {})) (void)eval("main", std::move(script), std::move(cb));
}

Result<void> GtkApp::eval(std::string_view label, std::string script, EvalCallback cb) {
  auto w = window_for(label);
  if (!w) return fail(w.error());
  if (label == "main" && !main_loaded_) {
    early_evals_.emplace_back(std::move(script), std::move(cb));
    return {};
  }
  if (!cb) {
    webkit_web_view_evaluate_javascript((*w)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  auto* pending = new EvalCallback(std::move(cb));
  webkit_web_view_evaluate_javascript(
      (*w)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<EvalCallback> callback(static_cast<EvalCallback*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*callback)(fail(text));
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          if (char* s = jsc_value_to_json(value, 0)) {
            json = s;
            g_free(s);
          }
        }
        g_object_unref(value);
        (*callback)(json);
      },
      pending);
  return {};
}

}  // namespace velkor::platform::gtk
