#include "platform/gtk/test_hooks.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/fs.h"

namespace velkor::platform::gtk {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

bool first_load_done = false;

// Touches the mark once the loaded page has painted (two animation frames after the load).
void mark_when_painted(GtkApp& app, const char* mark) {
  static constexpr char kAfterPaint[] =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
  WebKitWebView* view = app.main_view();
  if (!view) return;
  webkit_web_view_call_async_javascript_function(
      view, kAfterPaint, -1, nullptr, "velkor-mark", nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::string> mark(static_cast<std::string*>(p));
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
          g_object_unref(v);
        if (error) g_error_free(error);
        std::ofstream(*mark, std::ios::app).flush();
      },
      new std::string(mark));
}

}  // namespace

void enable_test_hooks(GtkApp& app) { app.set_test_hooks(env("VELKOR_TEST_SCRIPT") != nullptr); }

void main_page_loaded(GtkApp& app) {
  if (const char* mark = env("VELKOR_LOADED_FILE")) mark_when_painted(app, mark);
  if (first_load_done) return;
  first_load_done = true;
  if (const char* path = env("VELKOR_TEST_SCRIPT")) {
    if (auto script = read_file(path)) (void)app.eval("main", *script);
    else std::fprintf(stderr, "[velkor] test script: %s\n", script.error().c_str());
  }
  if (const char* url = env("VELKOR_TEST_WINDOW_URL")) {
    WindowSpec desc{"test_capture", url, "test capture", 800, 600, {}, {}};
    if (auto r = app.build_window(desc); !r) std::fprintf(stderr, "[velkor] test window: %s\n", r.error().c_str());
  }
}

bool handle_test_command(GtkApp& app, const std::string& name, Json& args, const Responder& respond) {
  if (!app.test_hooks()) return false;
  if (name == "test:answer") {
    // Answers the JSON text it is given, members in the order written there, or fails with the
    // text `error`; after `after_ms` milliseconds from a thread of its own when that is given, as
    // a slow command (a model call) answers.
    const bool has_json = args.is_object() && args.contains("json") && args["json"].is_string();
    const bool has_error = args.is_object() && args.contains("error") && args["error"].is_string();
    const bool has_delay = args.is_object() && args.contains("after_ms");
    if (has_json == has_error || (has_delay && !args["after_ms"].is_number_unsigned())) {
      respond(fail("test:answer needs {json} or {error}, and after_ms a count"));
      return true;
    }
    Result<OrderedJson> answer;
    if (has_error) answer = fail(args["error"].get<std::string>());
    else if (auto value = parse_ordered_json(args["json"].get<std::string>())) answer = std::move(*value);
    else answer = fail(value.error());
    if (!has_delay) {
      respond(std::move(answer));
      return true;
    }
    std::thread([answer = std::move(answer), respond, ms = args["after_ms"].get<std::uint64_t>()]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      respond(std::move(answer));
    }).detach();
    return true;
  }
  if (name == "test:close_main") {
    // The main window's close button, as the window manager presses it.
    if (GtkWindow* main = app.main_window()) gtk_window_close(main);
    respond(nullptr);
    return true;
  }
  if (name != "test:emit") return false;
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("payloads") ||
      !args["payloads"].is_array()) {
    respond(fail("test:emit needs {event, payloads}"));
    return true;
  }
  // The payloads are taken over, not copied; a thread of its own writes each once, as it is, and
  // emits them one by one as a stream's reader does.
  std::thread([self = app.shared_from_this(), event = args["event"].get<std::string>(),
               payloads = std::move(args["payloads"]), respond] {
    for (const auto& p : payloads) self->emit_json(event, dump(p));
    respond(Json(payloads.size()));
  }).detach();
  return true;
}

}  // namespace velkor::platform::gtk
