// The tray: a StatusNotifierItem (libayatana-appindicator) with the menu, the tooltip as its title
// and the icon, which current desktops show. Where no item host answers, the indicator falls back
// to a legacy status icon (image, tooltip, left click, the menu on a right click); when neither is
// shown, `tray_shown` is false and the shell quits on the main window's close button instead of
// hiding the window.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/fs.h"
#include "platform/gtk/gtk_app.h"

// GtkStatusIcon is deprecated in GTK 3; it stays as the fallback for hosts without the item protocol.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velkor::platform::gtk {

struct GtkApp::Tray {
  TraySpec desc;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GdkPixbuf* pixbuf = nullptr;           // for the fallback icon
  GtkStatusIcon* fallback = nullptr;     // while the indicator has fallen back
  GDBusProxy* watcher = nullptr;         // the item watcher, when the session bus answers
  bool registered = false;               // the watcher took the item
  ~Tray() {
    if (indicator) g_object_unref(indicator);
    if (fallback) g_object_unref(fallback);
    if (watcher) g_object_unref(watcher);
    if (pixbuf) g_object_unref(pixbuf);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

GdkPixbuf* pixbuf_from_png(std::string_view png, std::string* error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  else if (error) *error = err ? err->message : "not a PNG image";
  if (err) g_error_free(err);
  if (loader) g_object_unref(loader);
  return pixbuf;
}

namespace {

constexpr const char* kTrayKey = "velkor-tray";
constexpr const char* kIconName = "velkor-tray";

GtkApp::Tray* tray_of(AppIndicator* indicator) {
  return static_cast<GtkApp::Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
}

MouseButton button_of(guint button) {
  if (button == 3) return MouseButton::Right;
  if (button == 2) return MouseButton::Middle;
  return MouseButton::Left;
}

// The fallback icon's mouse events, as the legacy tray had them.
gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer p) {
  auto* tray = static_cast<GtkApp::Tray*>(p);
  TrayIconEvent e;
  e.button = button_of(event->button);
  switch (event->type) {
    case GDK_BUTTON_PRESS: e.kind = TrayIconEvent::Kind::Click; e.state = ButtonState::Pressed; break;
    case GDK_BUTTON_RELEASE: e.kind = TrayIconEvent::Kind::Click; e.state = ButtonState::Released; break;
    case GDK_2BUTTON_PRESS: e.kind = TrayIconEvent::Kind::DoubleClick; e.state = ButtonState::Pressed; break;
    default: return FALSE;
  }
  if (tray->desc.on_icon) tray->desc.on_icon(e);
  // The menu opens when the right button is released, never on a left click.
  if (event->type == GDK_BUTTON_RELEASE && e.button == MouseButton::Right)
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// The indicator's own fallback, replaced: a status icon with our image, tooltip and clicks.
GtkStatusIcon* fall_back(AppIndicator* indicator) {
  GtkApp::Tray* tray = tray_of(indicator);
  if (!tray || !tray->pixbuf) return nullptr;
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(tray->pixbuf);
  gtk_status_icon_set_tooltip_text(icon, tray->desc.tooltip.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), tray);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), tray);
  gtk_status_icon_set_visible(icon, TRUE);
  if (tray->fallback) g_object_unref(tray->fallback);
  tray->fallback = GTK_STATUS_ICON(g_object_ref(icon));
  return icon;
}

void unfall_back(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (icon) {
    gtk_status_icon_set_visible(icon, FALSE);
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(on_button),
                                         nullptr);
    g_object_unref(icon);
  }
  GtkApp::Tray* tray = tray_of(indicator);
  if (tray && tray->fallback) {
    g_object_unref(tray->fallback);
    tray->fallback = nullptr;
  }
}

// A subclass of the indicator whose fallback is the icon above.
struct VelkorIndicator {
  AppIndicator parent;
};
struct VelkorIndicatorClass {
  AppIndicatorClass parent_class;
};

void velkor_indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = fall_back;
  indicator_class->unfallback = unfall_back;
}
void velkor_indicator_init(GTypeInstance*, gpointer) {}

GType velkor_indicator_get_type() {
  static GType type = 0;
  if (type == 0) {
    type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "VelkorIndicator", sizeof(VelkorIndicatorClass), velkor_indicator_class_init,
        sizeof(VelkorIndicator), velkor_indicator_init, GTypeFlags(0));
  }
  return type;
}

void on_connection(AppIndicator* indicator, gboolean connected, gpointer) {
  if (GtkApp::Tray* tray = tray_of(indicator)) tray->registered = connected;
}

struct ItemSignal {
  GtkApp::Tray* tray;
  std::string id;
};

void on_item(GtkMenuItem*, gpointer p) {
  auto* s = static_cast<ItemSignal*>(p);
  if (s->tray->desc.on_menu) s->tray->desc.on_menu(s->id);
}

// The icon as a file the item host can read: {runtime dir}/team.velkor.client/tray/velkor-tray.png.
Result<std::string> write_icon_file(const std::string& identifier, std::string_view png) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + identifier + "/tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("the tray icon's folder cannot be made: " + dir);
  auto written = write_file(dir + "/" + kIconName + ".png", png);
  if (!written) return fail("the tray icon cannot be written: " + written.error());
  return dir;
}

}  // namespace

bool GtkApp::tray_shown() {
  if (!tray_) return false;
  if (tray_->fallback && gtk_status_icon_is_embedded(tray_->fallback)) return true;
  if (!tray_->registered) return false;
  // A watcher without a host shows nothing; one that does not say counts as showing.
  if (!tray_->watcher) return true;
  GVariant* host = g_dbus_proxy_get_cached_property(tray_->watcher, "IsStatusNotifierHostRegistered");
  if (!host) return true;
  bool shown = g_variant_is_of_type(host, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(host);
  g_variant_unref(host);
  return shown;
}

Result<void> GtkApp::create_tray(TraySpec desc) {
  std::string error;
  GdkPixbuf* pixbuf = pixbuf_from_png(desc.icon_png, &error);
  if (!pixbuf) return fail("the default window icon cannot be read: " + error);
  auto tray = std::make_shared<Tray>();
  tray->pixbuf = pixbuf;
  tray->desc = std::move(desc);
  auto icon_dir = write_icon_file(config_.identifier, tray->desc.icon_png);
  if (!icon_dir) return fail(icon_dir.error());

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  GtkWidget* first = nullptr;
  for (const auto& item : tray->desc.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) return fail("the tray menu item `" + item.id + "` cannot be created");
    if (!first) first = w;
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item), new ItemSignal{tray.get(), item.id},
                          [](gpointer p, GClosure*) { delete static_cast<ItemSignal*>(p); }, G_CONNECT_DEFAULT);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }
  gtk_widget_show_all(tray->menu);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    tray->watcher = g_dbus_proxy_new_sync(bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                                          "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", nullptr, nullptr);
    g_object_unref(bus);
  }

  tray->indicator = APP_INDICATOR(g_object_new(velkor_indicator_get_type(), "id", config_.identifier.c_str(),
                                               "category", "ApplicationStatus", "icon-name", kIconName,
                                               "icon-theme-path", icon_dir->c_str(), nullptr));
  if (!tray->indicator) return fail("the tray icon cannot be created");
  g_object_set_data(G_OBJECT(tray->indicator), kTrayKey, tray.get());
  g_signal_connect(tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), nullptr);
  app_indicator_set_title(tray->indicator, tray->desc.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  // A middle click (the host's secondary activation) shows the main window, like "show".
  if (first) app_indicator_set_secondary_activate_target(tray->indicator, first);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::move(tray);
  return {};
}

}  // namespace velkor::platform::gtk
