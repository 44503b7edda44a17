#include "print_handler.h"

#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "gtk_services.h"
#include "print_paper.h"

namespace zorvane::gtk {
namespace {

struct PaperSizeFree {
  void operator()(GtkPaperSize* size) const { gtk_paper_size_free(size); }
};
using PaperSizePtr = std::unique_ptr<GtkPaperSize, PaperSizeFree>;

PaperSizePtr paperSizeFor(const PaperSize& paper) {
  if (const auto name = standardPaperName(paper)) {
    return PaperSizePtr(gtk_paper_size_new(std::string(*name).c_str()));
  }
  return PaperSizePtr(gtk_paper_size_new_custom("zorvane-custom", "Custom", paper.widthMm,
                                                paper.heightMm, GTK_UNIT_MM));
}

}  // namespace

// The document's pages carry their own margins as padding; the sheet adds none.
GObjectPtr<GtkPageSetup> edgeToEdgeSetup(const PaperSize& paper) {
  auto setup = adopt(gtk_page_setup_new());
  const PaperSizePtr size = paperSizeFor(paper);
  gtk_page_setup_set_paper_size(setup.get(), size.get());
  gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);
  return setup;
}

namespace {

// Returning FALSE lets WebKit show the panel for the frame that asked, which
// is what prints that frame's document rather than the whole page.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto& services = *static_cast<GtkServices*>(data);
  if (const auto paper = services.takePrintPaper()) {
    webkit_print_operation_set_page_setup(operation, edgeToEdgeSetup(*paper).get());
  }
  return FALSE;
}

}  // namespace

void handlePrinting(WebKitWebView* view, GtkServices& services) {
  g_signal_connect(view, "print", G_CALLBACK(onPrint), &services);
}

}  // namespace zorvane::gtk
