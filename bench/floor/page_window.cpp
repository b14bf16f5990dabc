// A bare GTK + WebKitGTK window that loads the address given as its one argument: the engine of the
// application's window without the application, for benchmarks whose page reports to a loopback
// server. Quits when the page posts to its "quit" handler, or after ten minutes.
#include <webkit2/webkit2.h>
#include <gtk/gtk.h>
static void on_quit(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { gtk_main_quit(); }
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::quit", G_CALLBACK(on_quit), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "quit");
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 800);
  GtkWidget* wv = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(win), wv);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(wv), argv[1]);
  gtk_widget_show_all(win);
  g_timeout_add(600000, [](gpointer) -> gboolean { gtk_main_quit(); return FALSE; }, nullptr);
  gtk_main();
  return 0;
}
