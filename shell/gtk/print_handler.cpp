#include "print_handler.h"

#include <memory>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "gtk_services.h"
#include "print_paper.h"
#include "printed_fonts.h"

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

// A PDF printed to a file gets its fonts tidied (searchable Chinese, only
// the glyphs used) on a worker thread; a file that cannot be tidied stays
// as printed.
void onPrintFinished(WebKitPrintOperation* operation, gpointer data) {
  auto& services = *static_cast<GtkServices*>(data);
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
  if (!settings) return;
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  const char* format = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
  if (!uri || (format && std::string_view(format) != "pdf")) return;
  const GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return;
  const std::string pdf = path.get();
  services.runFileWork(
      pdf,
      [pdf]() -> Result<std::string> {
        if (auto tidied = tidyPrintedPdf(pdf, installedFonts()); !tidied) {
          return failure(tidied.error());
        }
        return std::string();
      },
      [](Result<std::string> result) {
        if (!result) g_warning("%s", result.error().c_str());
      });
}

// Returning FALSE lets WebKit show the panel for the frame that asked, which
// is what prints that frame's document rather than the whole page.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto& services = *static_cast<GtkServices*>(data);
  if (const auto paper = services.takePrintPaper()) {
    webkit_print_operation_set_page_setup(operation, edgeToEdgeSetup(*paper).get());
  }
  g_signal_connect(operation, "finished", G_CALLBACK(onPrintFinished), &services);
  return FALSE;
}

}  // namespace

void handlePrinting(WebKitWebView* view, GtkServices& services) {
  g_signal_connect(view, "print", G_CALLBACK(onPrint), &services);
}

}  // namespace zorvane::gtk
