// The tray icon (GtkStatusIcon): image, tooltip, a menu opened by a right click only, and the
// mouse events handed to the shell's handler.
#include "platform/gtk/gtk_app.h"

// GtkStatusIcon is deprecated in GTK 3 but is the one tray of the toolkit.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velkor::platform::gtk {

struct GtkApp::Tray {
  TraySpec desc;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  // A tray that failed half-way releases what it had built (the menu with its items).
  ~Tray() {
    if (icon) g_object_unref(icon);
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


MouseButton button_of(guint button) {
  if (button == 3) return MouseButton::Right;
  if (button == 2) return MouseButton::Middle;
  return MouseButton::Left;
}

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

struct ItemSignal {
  GtkApp::Tray* tray;
  std::string id;
};

void on_item(GtkMenuItem*, gpointer p) {
  auto* s = static_cast<ItemSignal*>(p);
  if (s->tray->desc.on_menu) s->tray->desc.on_menu(s->id);
}

}  // namespace

Result<void> GtkApp::create_tray(TraySpec desc) {
  std::string error;
  GdkPixbuf* pixbuf = pixbuf_from_png(desc.icon_png, &error);
  if (!pixbuf) return fail("the default window icon cannot be read: " + error);
  auto tray = std::make_shared<Tray>();
  tray->desc = std::move(desc);
  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& item : tray->desc.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) {
      g_object_unref(pixbuf);
      return fail("the tray menu item `" + item.id + "` cannot be created");
    }
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item), new ItemSignal{tray.get(), item.id},
                          [](gpointer p, GClosure*) { delete static_cast<ItemSignal*>(p); }, G_CONNECT_DEFAULT);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }
  gtk_widget_show_all(tray->menu);
  tray->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!tray->icon) return fail("the tray icon cannot be created");
  gtk_status_icon_set_tooltip_text(tray->icon, tray->desc.tooltip.c_str());
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
  gtk_status_icon_set_visible(tray->icon, TRUE);
  tray_ = std::move(tray);
  return {};
}

}  // namespace velkor::platform::gtk
