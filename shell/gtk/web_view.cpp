#include "web_view.h"

#include <string>

#include "bridge_handler.h"
#include "download_handler.h"
#include "gtk_services.h"
#include "identity.h"
#include "navigation.h"
#include "page_scheme.h"
#include "print_handler.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

std::string userFolder(const char* base) {
  GCharPtr folder(g_build_filename(base, std::string(identity::kBundleId).c_str(), nullptr));
  return folder.get();
}

// Local storage lives here, so the documents survive restarts.
GObjectPtr<WebKitNetworkSession> persistentSession() {
  const std::string data = userFolder(g_get_user_data_dir());
  const std::string cache = userFolder(g_get_user_cache_dir());
  return adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
}

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view();
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(identity::kProductName).c_str());
  webkit_application_info_set_version(info, 1, 8, 5);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), data);
}

void toggleFullScreen(GSimpleAction*, GVariant*, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  if (gtk_window_is_fullscreen(window)) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}

void addWindowActions(GtkApplicationWindow* window) {
  static const GActionEntry kActions[] = {
      {"toggle-fullscreen", toggleFullScreen, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), kActions, G_N_ELEMENTS(kActions), window);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, bool automation)
    : context_(adopt(webkit_web_context_new())),
      contentManager_(adopt(webkit_user_content_manager_new())) {
  registerPageScheme(context_.get());
  if (automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(onAutomationStarted), this);
  }
  session_ = persistentSession();

  auto* windowWidget = gtk_application_window_new(app);
  window_ = GTK_WINDOW(windowWidget);
  gtk_window_set_title(window_, std::string(identity::kProductName).c_str());
  gtk_window_set_default_size(window_, identity::kStartWidth, identity::kStartHeight);
  addWindowActions(GTK_APPLICATION_WINDOW(windowWidget));
  services_ = std::make_unique<GtkServices>(window_);

  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session",
                   session_.get(), "user-content-manager", contentManager_.get(),
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr))));
  // GTK 4 has no window geometry hints; the content's minimum does the job.
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), identity::kMinWidth, identity::kMinHeight);

  installBridge(contentManager_.get(), view_.get(), *services_);
  guardNavigation(view_.get(), *services_);
  handlePrinting(view_.get(), *services_);
  // Automation swaps in its own session; downloads follow the one in use.
  handleDownloads(webkit_web_view_get_network_session(view_.get()));

  gtk_window_set_child(window_, GTK_WIDGET(view_.get()));
  webkit_web_view_load_uri(view_.get(), std::string(kStartUrl).c_str());
}

MainWindow::~MainWindow() = default;

void MainWindow::present() { gtk_window_present(window_); }

}  // namespace zorvane::gtk
