#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"

namespace zorvane::gtk {

class GtkServices;

// The one application window and the web view that shows the page. It owns
// the web view's context, storage session and script bridge for its life.
class MainWindow {
 public:
  MainWindow(GtkApplication* app, bool automation);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void present();
  WebKitWebView* view() const { return view_.get(); }
  // Hands files named on the command line to the page, once it has loaded.
  void openPaths(const std::vector<std::string>& paths);
  // A folder named there is listed off the window's thread and its files
  // handed over as a dropped folder's are.
  void openFolder(const std::string& folder);

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void passPathsToPage();

  // Files to open, and whether they are a folder's listing.
  struct PendingOpen {
    std::vector<std::string> paths;
    bool fromFolder = false;
  };

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitWebView> view_;
  GtkWindow* window_ = nullptr;  // owned by GTK's window list
  std::unique_ptr<GtkServices> services_;
  bool pageLoaded_ = false;
  std::vector<PendingOpen> pendingOpens_;
  gulong loadHandler_ = 0;
};

}  // namespace zorvane::gtk
