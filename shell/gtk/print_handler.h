#pragma once

#include <webkit/webkit.h>

#include "gobject_ptr.h"
#include "print_paper.h"

namespace zorvane::gtk {

class GtkServices;

// Portrait `paper` with no margins of the printer's own.
GObjectPtr<GtkPageSetup> edgeToEdgeSetup(const PaperSize& paper);

// Prints go through GTK's print panel, on the sheet the page named for them:
// the web engine ignores a document's own page size and margins, and the
// export's pages are laid out edge to edge for exactly that sheet.
void handlePrinting(WebKitWebView* view, GtkServices& services);

}  // namespace zorvane::gtk
