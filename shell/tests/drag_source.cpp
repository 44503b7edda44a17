// Another program on the desktop, for the tests of the real program: one
// window whose label can be dragged, offering what a browser offers for a
// selection of a web page: its markup, its address list and its text.
//
//   drag_source HTML URI_LIST TEXT
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "../gtk/gobject_ptr.h"

namespace {

struct Offer {
  std::string html;
  std::string uris;
  std::string text;
};

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

GdkContentProvider* providerFor(const char* type, const std::string& data) {
  std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new(data.data(), data.size()));
  return gdk_content_provider_new_for_bytes(type, bytes.get());
}

GdkContentProvider* prepareDrag(GtkDragSource*, double, double, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  GdkContentProvider* parts[] = {
      providerFor("text/html", offer->html),
      providerFor("text/uri-list", offer->uris),
      providerFor("text/plain;charset=utf-8", offer->text),
  };
  return gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));
}

void activate(GtkApplication* app, gpointer data) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 260, 160);
  GtkWidget* label = gtk_label_new("Drag me");
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(prepareDrag), data);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    g_printerr("usage: drag_source HTML URI_LIST TEXT\n");
    return 2;
  }
  Offer offer{argv[1], argv[2], argv[3]};
  auto app = zorvane::gtk::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(activate), &offer);
  // The offer is not for GApplication's own option parser.
  char* own[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(app.get()), 1, own);
}
