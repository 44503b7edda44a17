#pragma once

#include <gtk/gtk.h>

namespace zorvane::gtk {

// Tooltips of `widget` are as wide as their text needs, Chinese included.
void keepTooltipLinesWhole(GtkWidget* widget);

}  // namespace zorvane::gtk
