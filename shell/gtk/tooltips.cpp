#include "tooltips.h"

#include <algorithm>

namespace zorvane::gtk {
namespace {

// GTK 4.8 limits a tooltip's label to as many "characters" as its text has,
// measured in the width of a Latin letter, and wraps what does not fit: a
// Chinese character is about two of those, so the page's "加粗" showed as
// "加" over "粗". Each time the label gets a text, the limit is raised to
// the text's width in columns (wide characters count two).
//
// GTK keeps its tooltip window private; it is a child of the window, found
// there by its type name when a tooltip is asked for.
constexpr int kMaxTooltipColumns = 44;
constexpr const char* kWatched = "zorvane-tooltip-watched";

int widestLineColumns(const char* text) {
  int widest = 0;
  int columns = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '\n') {
      columns = 0;
      continue;
    }
    columns += g_unichar_iswide(c) ? 2 : 1;
    widest = std::max(widest, columns);
  }
  return widest;
}

void widenToText(GtkLabel* label) {
  const int wanted = std::min(widestLineColumns(gtk_label_get_text(label)), kMaxTooltipColumns);
  // Raising the limit notifies again; the second time there is nothing to do.
  if (gtk_label_get_max_width_chars(label) < wanted) gtk_label_set_max_width_chars(label, wanted);
}

void onLabelChanged(GObject* label, GParamSpec*, gpointer) { widenToText(GTK_LABEL(label)); }

void watchLabels(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child) && g_object_get_data(G_OBJECT(child), kWatched) == nullptr) {
      g_object_set_data(G_OBJECT(child), kWatched, GINT_TO_POINTER(1));
      g_signal_connect(child, "notify::label", G_CALLBACK(onLabelChanged), nullptr);
      g_signal_connect(child, "notify::max-width-chars", G_CALLBACK(onLabelChanged), nullptr);
    }
    watchLabels(child);
  }
}

gboolean onQueryTooltip(GtkWidget* widget, int, int, gboolean, GtkTooltip*, gpointer) {
  GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(widget));
  for (GtkWidget* child = root != nullptr ? gtk_widget_get_first_child(root) : nullptr;
       child != nullptr; child = gtk_widget_get_next_sibling(child)) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(child), "GtkTooltipWindow") == 0) watchLabels(child);
  }
  return FALSE;  // the widget's own handler still gives the text
}

}  // namespace

void keepTooltipLinesWhole(GtkWidget* widget) {
  g_signal_connect(widget, "query-tooltip", G_CALLBACK(onQueryTooltip), nullptr);
}

}  // namespace zorvane::gtk
