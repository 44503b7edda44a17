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

  static gboolean onCloseRequest(GtkWindow* window, gpointer self);
  static void onPageLeft(GObject* view, GAsyncResult* result, gpointer data);
  static gboolean onLeaveTimeout(gpointer self);
  bool holdCloseForPage();
  void finishLeaving();

  // Closing waits for the page to finish leaving (see holdCloseForPage).
  enum class Closing { Open, PageLeaving, PageLeft };

  // Files to open, and whether they are a folder's listing.
  struct PendingOpen {
    std::vector<std::string> paths;
    bool fromFolder = false;
  };

  // Declared first so that it is destroyed last: the bridge, navigation and
  // print handlers on the view and its content manager point at it.
  std::unique_ptr<GtkServices> services_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitWebView> view_;
  GtkWindow* window_ = nullptr;  // owned by GTK's window list
  bool pageLoaded_ = false;
  std::vector<PendingOpen> pendingOpens_;
  gulong loadHandler_ = 0;
  Closing closing_ = Closing::Open;
  // What is still out while the page leaves; the window going first cuts
  // both off, so neither comes back to it.
  GObjectPtr<GCancellable> leaveCall_;
  guint leaveTimeout_ = 0;
};

}  // namespace zorvane::gtk
