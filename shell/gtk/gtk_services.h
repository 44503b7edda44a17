#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>

#include "bridge.h"
#include "file_work.h"
#include "print_paper_slot.h"

namespace zorvane::gtk {

// The desktop services the bridge offers: GTK's native file choosers, modal
// to the main window, the system's default handler for web addresses, and file work on worker
// threads.
class GtkServices final : public Services {
 public:
  explicit GtkServices(GtkWindow* parent) : parent_(parent) {}

  void showSaveDialog(const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) override;
  void showOpenDialog(const OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) override;
  Status openExternally(const std::string& url) override;
  void setPrintPaper(const PaperSize& paper) override;
  void printToPdf(PdfPrint job, std::function<void(Status)> done) override;
  void runFileWork(const std::string& path, std::function<Result<std::string>()> work,
                   std::function<void(Result<std::string>)> done) override;

  // The sheet the page named for the print about to start, if it is still
  // fresh and no print has taken it yet.
  std::optional<PaperSize> takePrintPaper();

  // The page's view, whose web process prints documents to files.
  void setPageView(WebKitWebView* view) { pageView_ = view; }

 private:
  GtkWindow* parent_;
  WebKitWebView* pageView_ = nullptr;
  FileWorkQueue fileWork_;
  PrintPaperSlot printPaper_;
};

}  // namespace zorvane::gtk
