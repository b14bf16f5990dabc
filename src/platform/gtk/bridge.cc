// The page bridge of the main view: the injected `window.__VELKOR_IPC__`, a script-message handler
// with reply on the main view's own user-content manager, the layer's own page commands (version,
// open-file dialog, opening a URL, listen/unlisten, the secret store, the window's look) and files
// dropped on the window.
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/open_target.h"
#include "embedded/gtk_page.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/secret_store.h"
#include "platform/gtk/test_hooks.h"

namespace velkor::platform::gtk {
namespace {

constexpr const char* kHandlerName = "velkor";

// --- replies ------------------------------------------------------------------------------------

// A responder that may be called from any thread, once; the answer goes back on the UI thread.
// It keeps the reply and nothing of the script context the message came in: the engine releases
// that context when script traffic pauses and builds a new one at the next message, so a script
// value made for a late answer would belong to a context the engine has already let go. The
// answer therefore travels as text, the reply's error message, holding the JSON text
// {"ok": value} or {"err": text}, which the injected script unwraps.
Responder make_responder(GtkApp& app, WebKitScriptMessageReply* reply) {
  WebKitScriptMessageReply* kept = webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [self = app.shared_from_this(), kept, answered](Result<OrderedJson> result) {
    if (answered->exchange(true)) return;
    // The envelope keeps the result's own member order (fixed records such as the update check's
    // {version, notes}); the value is written once, straight into it.
    std::string text = result ? "{\"ok\":" + dump(*result) : std::string("{\"err\":");
    if (!result) append_json_string(text, result.error());
    text += '}';
    auto send = [kept, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(kept, text.c_str());
      webkit_script_message_reply_unref(kept);
    };
    if (self->on_ui_thread()) send();
    else self->post_to_ui(std::move(send));
  };
}

// --- arguments of the layer's own commands ------------------------------------------------------

const Json* arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

std::string missing(const std::string& cmd, const char* key) {
  return "command " + cmd + " missing required key " + key;
}
std::string invalid(const std::string& cmd, const char* key, const char* expected) {
  return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: expected " + expected;
}

Result<std::string> text_arg(const std::string& cmd, const Json& args, const char* key) {
  const Json* v = arg(args, key);
  if (!v) return fail(missing(cmd, key));
  if (!v->is_string()) return fail(invalid(cmd, key, "a string"));
  return v->get<std::string>();
}

// --- open-file dialog ---------------------------------------------------------------------------

// "mp4" -> "*.[mM][pP]4": GTK 3 matches patterns case-sensitively.
std::string extension_pattern(std::string_view ext) {
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

struct DialogRun {
  Responder respond;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(p));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    if (!paths.empty()) answer = run->multiple ? paths : paths[0];
  }
  run->respond(std::move(answer));
  g_object_unref(dialog);
}

void open_file_dialog(GtkApp& app, const std::string& cmd, const Json& args, const Responder& respond) {
  std::string title;
  if (const Json* v = arg(args, "title")) {
    if (!v->is_string()) return respond(fail(invalid(cmd, "title", "a string")));
    title = v->get<std::string>();
  }
  bool multiple = false;
  if (const Json* v = arg(args, "multiple")) {
    if (!v->is_boolean()) return respond(fail(invalid(cmd, "multiple", "a boolean")));
    multiple = v->get<bool>();
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  if (const Json* v = arg(args, "filters")) {
    if (!v->is_array()) return respond(fail(invalid(cmd, "filters", "a sequence")));
    for (const Json& f : *v) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        return respond(fail(invalid(cmd, "filters", "a list of {name, extensions}")));
      std::vector<std::string> exts;
      for (const Json& e : f["extensions"]) {
        if (!e.is_string()) return respond(fail(invalid(cmd, "filters", "a list of {name, extensions}")));
        std::string ext = e.get<std::string>();
        if (ext.find_first_of("*?[]/") != std::string::npos) continue;
        exts.push_back(ext);
      }
      filters.emplace_back(f["name"].get<std::string>(), std::move(exts));
    }
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             app.main_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  for (const auto& [name, exts] : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& ext : exts) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), (new DialogRun{respond, multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- events -------------------------------------------------------------------------------------

void listen_command(GtkApp& app, const std::string& cmd, const Json& args, const Responder& respond, bool add) {
  auto event = text_arg(cmd, args, "event");
  if (!event) return respond(fail(event.error()));
  const Json* id = arg(args, "id");
  if (!id) return respond(fail(missing(cmd, "id")));
  if (!id->is_number_integer()) return respond(fail(invalid(cmd, "id", "i64")));
  auto& subs = app.subscriptions();
  if (add) {
    subs[*event].insert(id->get<std::int64_t>());
    return respond(*id);
  }
  if (auto it = subs.find(*event); it != subs.end()) {
    it->second.erase(id->get<std::int64_t>());
    if (it->second.empty()) subs.erase(it);
  }
  respond(nullptr);
}

// --- secret store -------------------------------------------------------------------------------

void secret_command(const std::string& cmd, const Json& args, const Responder& respond, bool set) {
  if (cmd == "plugin:secrets|info") {
    // The decision may still wait on the keyring probe: a thread of its own as well.
    try {
      std::thread([respond] { respond(secret_store_info()); }).detach();
    } catch (const std::system_error& e) {
      respond(fail("密钥读写无法开始: 创建线程失败: " + std::string(e.what())));
    }
    return;
  }
  auto key = text_arg(cmd, args, "key");
  if (!key) return respond(fail(key.error()));
  std::optional<std::string> value;
  if (set) {
    if (const Json* v = arg(args, "value")) {
      if (!v->is_string()) return respond(fail(invalid(cmd, "value", "a string or null")));
      value = v->get<std::string>();
    }
  }
  // The keyring may block on its service: answer from a thread of its own, or refuse the call
  // when no thread can be created.
  try {
    std::thread([key = *key, value = std::move(value), respond, set] {
      if (set) {
        respond(secret_set(key, value));
      } else {
        auto r = secret_get(key);
        if (!r) return respond(fail(r.error()));
        respond(*r ? Json(**r) : Json(nullptr));
      }
    }).detach();
  } catch (const std::system_error& e) {
    respond(fail("密钥读写无法开始: 创建线程失败: " + std::string(e.what())));
  }
}

// --- the window's look before the page paints ----------------------------------------------------

void theme_command(GtkApp& app, const std::string& cmd, const Json& args, const Responder& respond) {
  auto text = text_arg(cmd, args, "theme");
  if (!text) return respond(fail(text.error()));
  auto look = parse_window_look(*text);
  if (!look) return respond(fail(invalid(cmd, "theme", "\"light\" or \"dark\"")));
  app.set_window_look(*look);
  respond(nullptr);
}

// --- the message handler ------------------------------------------------------------------------

// The arguments are the caller's to give away: a command may take what it keeps instead of copying it.
void handle_command(GtkApp& app, const std::string& name, Json& args, const Responder& respond) {
  if (name == "plugin:app|version") return respond(Json(app.config().version));
  if (name == "plugin:event|listen") return listen_command(app, name, args, respond, true);
  if (name == "plugin:event|unlisten") return listen_command(app, name, args, respond, false);
  if (name == "plugin:dialog|open") return open_file_dialog(app, name, args, respond);
  if (name == "plugin:opener|open_url") {
    auto url = text_arg(name, args, "url");
    if (!url) return respond(fail(url.error()));
    auto r = open_in_browser(*url);
    return respond(r ? Result<OrderedJson>(nullptr) : Result<OrderedJson>(fail(r.error())));
  }
  if (name == "plugin:secrets|get") return secret_command(name, args, respond, false);
  if (name == "plugin:secrets|set") return secret_command(name, args, respond, true);
  if (name == "plugin:secrets|info") return secret_command(name, args, respond, false);
  if (name == "plugin:theme|set") return theme_command(app, name, args, respond);
  if (handle_test_command(app, name, args, respond)) return;
  const auto& hook = app.hooks().on_command;
  if (!hook) return respond(fail("Command " + name + " not found"));
  hook(app.shared_from_this(), name, args, respond);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  Responder respond = make_responder(app, reply);
  if (!jsc_value_is_string(value)) {
    respond(fail("malformed command message"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  auto msg = parse_json_lenient(raw ? raw : "");
  g_free(raw);
  if (!msg && msg.error().starts_with(kJsonTooDeepText)) {
    respond(fail("malformed command message: " + msg.error()));
    return TRUE;
  }
  if (!msg || !msg->is_object() || !msg->contains("cmd") || !(*msg)["cmd"].is_string()) {
    respond(fail("malformed command message"));
    return TRUE;
  }
  // taken out of the message, not copied: a command's arguments may hold many thousands of values
  Json args = msg->contains("args") ? std::move((*msg)["args"]) : Json::object();
  handle_command(app, (*msg)["cmd"].get<std::string>(), args, respond);
  return TRUE;
}

// --- files dropped on the main window -----------------------------------------------------------

struct DropState {
  GtkApp* app;
  GdkDragContext* context = nullptr;
  std::vector<std::string> paths;
};

// The web view asks for the dragged data while the pointer moves over it; the paths are kept
// and sent to the page when the drop happens.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer p) {
  auto* state = static_cast<DropState*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  state->context = context;
  state->paths.clear();
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      state->paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer p) {
  auto* state = static_cast<DropState*>(p);
  if (state->context == context && !state->paths.empty())
    state->app->emit("drag-drop", Json{{"type", "drop"}, {"paths", state->paths}});
  state->context = nullptr;
  state->paths.clear();
  return FALSE;  // the page still gets its own drop event
}

}  // namespace

void install_bridge(GtkApp& app, WebKitUserContentManager* manager) {
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  // The look the window was painted in, for the page to compare with the look it shows.
  std::string look = "if (!('__VELKOR_WINDOW_THEME__' in window)) Object.defineProperty(window, "
                     "'__VELKOR_WINDOW_THEME__', {value: '" +
                     std::string(window_look_name(app.window_look())) + "'});\n";
  std::string source = look + std::string(embedded::gtk_page::ipc_js);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void install_drop_handler(GtkApp& app, WebKitWebView* view) {
  auto* state = new DropState{&app, nullptr, {}};
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect_data(view, "drag-drop", G_CALLBACK(on_drag_drop), state,
                        [](gpointer p, GClosure*) { delete static_cast<DropState*>(p); }, G_CONNECT_DEFAULT);
}

Result<void> open_in_browser(std::string_view url) {
  if (auto refused = browser_open_refusal(url)) return fail(std::move(*refused));
  std::string target(url);
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                 G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    std::string text = "打开链接失败: " + std::string(error ? error->message : "");
    if (error) g_error_free(error);
    return fail(text);
  }
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

}  // namespace velkor::platform::gtk
