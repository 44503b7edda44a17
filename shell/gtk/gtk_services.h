#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "bridge.h"

namespace zorvane::gtk {

// The desktop services the bridge offers: GTK's native file choosers, modal
// to the main window, and the system's default handler for web addresses.
class GtkServices final : public Services {
 public:
  explicit GtkServices(GtkWindow* parent) : parent_(parent) {}

  void showSaveDialog(const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) override;
  void showOpenDialog(const OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) override;
  Status openExternally(const std::string& url) override;
  void setPrintPaper(const PaperSize& paper) override;

  // The sheet the page named for the print about to start, once: a print
  // asked for long after, or a second one, gets the system's own setup.
  std::optional<PaperSize> takePrintPaper();

 private:
  GtkWindow* parent_;
  std::optional<PaperSize> printPaper_;
  gint64 printPaperSince_ = 0;
};

}  // namespace zorvane::gtk
