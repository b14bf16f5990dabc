// Web views: the shared web context (persistent data in a private folder under the application
// data root), the main view with the bridge and the app-origin guard, and plain views for the
// capture windows (shared context, nothing of the bridge).
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "core/fs.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/test_hooks.h"
#include "platform/web_store_keep.h"

namespace velkor::platform::gtk {
namespace {

bool is_app_uri(std::string_view uri) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri.starts_with(prefix) || uri == kAppOrigin;
}

// The main page stays on the app origin: other addresses never load in it; addresses the
// browser may open (http, https, mailto, tel) go to the browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(u) || u == "about:blank" || u == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only what the user asked for (a click, a new window) goes to the browser.
  bool asked = webkit_navigation_action_is_user_gesture(action) || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!is_app_uri(u) && asked) (void)open_in_browser(u);
  // the address is left out: it may carry a token
  if (!asked && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    std::fprintf(stderr, "[velkor] the main page stays on the app origin: a navigation away was refused\n");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* app = static_cast<GtkApp*>(p);
  if (event == WEBKIT_LOAD_COMMITTED) {
    app->subscriptions().clear();  // a new page has no listeners
    app->page_load_committed();    // and the old page's model calls end
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    app->main_page_finished_loading();
    main_page_loaded(*app);
  }
}

constexpr char kPageReloadedText[] = "页面进程意外结束，已重新载入页面；刚才没保存的输入可能丢了";
constexpr char kPageGoneText[] = "页面进程接连意外结束，没有再重新载入；请关掉程序后重新打开";
// At most this many reloads within a minute: a page that takes its process down at every load
// is not loaded again and again.
constexpr std::size_t kReloadsPerMinute = 3;

void tell(GtkWindow* parent, const char* text) {
  std::fprintf(stderr, "[velkor] %s\n", text);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", text);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// The page's web process died (it crashed, or went past its memory limit): the window would stay
// blank. The page is loaded anew and the user told.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* app = static_cast<GtkApp*>(p);
  std::fprintf(stderr, "[velkor] the main page's web process ended (%d)\n", static_cast<int>(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  static std::vector<gint64> recent;
  gint64 now = g_get_monotonic_time();
  std::erase_if(recent, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
  if (recent.size() >= kReloadsPerMinute) {
    tell(app->main_window(), kPageGoneText);
    return TRUE;
  }
  recent.push_back(now);
  webkit_web_view_reload(view);
  tell(app->main_window(), kPageReloadedText);
  return TRUE;
}

}  // namespace

WebKitWebContext* make_web_context(GtkApp& app) {
  WebKitWebContext* context = nullptr;
  auto root = app_data_root();
  if (root) {
    fs::path dir = *root / "webview";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && ::chmod(dir.c_str(), 0700) == 0) {
      // the page's local storage, brought back when a full disk cost it at the last start
      auto kept = keep_web_store(dir / "data" / "localstorage", dir / kWebStoreKeepFolder);
      if (!kept) std::fprintf(stderr, "[velkor] keeping the page's local storage: %s\n", kept.error().c_str());
      else if (*kept > 0) std::fprintf(stderr, "[velkor] the page's local storage was gone; its copy from the last start was put back\n");
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                   (dir / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      std::fprintf(stderr, "[velkor] web view data folder %s: %s\n", dir.c_str(), ec.message().c_str());
    }
  } else {
    std::fprintf(stderr, "[velkor] %s\n", root.error().c_str());
  }
  if (!context) {
    std::fprintf(stderr, "[velkor] web view data is kept for this session only\n");
    context = webkit_web_context_new_ephemeral();
  }
  register_schemes(app, context);
  return context;
}

WebKitWebView* make_main_view(GtkApp& app) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(app, manager);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
  install_drop_handler(app, view);
  return view;
}

WebKitWebView* make_plain_view(GtkApp& app) {
  // A user-content manager of its own: no message handler, no injected script.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  return view;
}

}  // namespace velkor::platform::gtk
