#include "web_view.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "bridge_handler.h"
#include "content_filter.h"
#include "download_handler.h"
#include "folder_listing.h"
#include "gtk_services.h"
#include "identity.h"
#include "navigation.h"
#include "page_scheme.h"
#include "print_handler.h"
#include "render_node.h"
#include "tooltips.h"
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
  webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                      identity::kVersionPatch);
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

// Sent to the page when its window is closed; see holdCloseForPage.
constexpr char kLeavePage[] =
    "dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));"
    "if (window.DocList && DocList.whenWritten) await DocList.whenWritten();"
    "return true;";
constexpr guint kLeaveTimeoutMs = 2500;

// The page's answer to its leaving, addressed to a window that may be gone by
// then: the window cancels the call as it goes.
struct LeaveCall {
  MainWindow* window;
  GObjectPtr<GCancellable> cancelled;
};

// Without its walls the page must not be shown at all; nothing has been
// loaded yet, so nothing is lost by ending here.
[[noreturn]] void failToStart(const std::string& error) {
  std::cerr << identity::startupFailureText(error) << std::endl;
  std::exit(1);
}

struct FeatureListUnref {
  void operator()(WebKitFeatureList* list) const {
    if (list) webkit_feature_list_unref(list);
  }
};

// Without a GPU, composited drawing repaints each scrolling pane whole on
// every frame that changes anything, a caret's blink included: 140 ms a
// frame over a book-sized preview, where drawing directly keeps a key
// within a frame or two. The hardware acceleration policy "never" still
// composites, so the feature itself is switched off. Scrolling panes on a
// thread of their own needs compositing too: left on, the first pane that
// can scroll turns the window blank for good. A GPU composites cheaply, so
// a machine with one keeps WebKit's default.
void drawWithoutCompositing(WebKitSettings* settings) {
  std::unique_ptr<WebKitFeatureList, FeatureListUnref> all(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
    std::string_view name = webkit_feature_get_identifier(feature);
    if (name == "AcceleratedCompositing" || name == "AsyncOverflowScrolling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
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
  if (!hasRenderNode()) drawWithoutCompositing(webkit_web_view_get_settings(view_.get()));
  // GTK 4 has no window geometry hints; the content's minimum does the job.
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), identity::kMinWidth, identity::kMinHeight);

  if (Status bridge = installBridge(contentManager_.get(), view_.get(), *services_); !bridge) {
    failToStart(bridge.error());
  }
  guardNavigation(view_.get(), *services_);
  handlePrinting(view_.get(), *services_);
  services_->setPageView(view_.get());
  keepTooltipLinesWhole(GTK_WIDGET(view_.get()));
  // Automation swaps in its own session; downloads follow the one in use.
  handleDownloads(webkit_web_view_get_network_session(view_.get()));

  gtk_window_set_child(window_, GTK_WIDGET(view_.get()));
  loadHandler_ = g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
  installContentFilter(
      contentManager_.get(),
      [view = std::make_shared<GObjectPtr<WebKitWebView>>(retain(view_.get()))](Status filtered) {
        if (!filtered) failToStart(filtered.error());
        webkit_web_view_load_uri(view->get(), std::string(kStartUrl).c_str());
      });
}

MainWindow::~MainWindow() {
  if (loadHandler_) g_signal_handler_disconnect(view_.get(), loadHandler_);
  if (leaveCall_) g_cancellable_cancel(leaveCall_.get());
  if (leaveTimeout_) g_source_remove(leaveTimeout_);
}

void MainWindow::present() { gtk_window_present(window_); }

void MainWindow::openPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  pendingOpens_.push_back({paths, false});
  if (pageLoaded_) passPathsToPage();
}

void MainWindow::openFolder(const std::string& folder) {
  services_->runFileWork(
      folder,
      [folder]() -> Result<std::string> {
        Result<std::vector<std::string>> files = listFolderFiles(folder);
        if (!files) return failure(files.error());
        return nlohmann::json(files.value())
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      },
      [this, folder](Result<std::string> listed) {
        if (!listed) {
          std::cerr << folder << ": " << listed.error() << std::endl;
          return;
        }
        auto files = nlohmann::json::parse(listed.value()).get<std::vector<std::string>>();
        if (files.empty()) return;
        pendingOpens_.push_back({std::move(files), true});
        if (pageLoaded_) passPathsToPage();
      });
}

void MainWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // A reload starts the page over: paths wait for it to finish again.
  window->pageLoaded_ = event == WEBKIT_LOAD_FINISHED;
  if (window->pageLoaded_) window->passPathsToPage();
}

// The paths travel as a JSON array literal, never spliced in as text, so no
// file name can become script. A name that is not UTF-8 is mangled on the
// way and then fails to open with the page's usual alert.
void MainWindow::passPathsToPage() {
  for (const PendingOpen& open : pendingOpens_) {
    const std::string list =
        nlohmann::json(open.paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string options = open.fromFolder ? ", { folder: true }" : "";
    const std::string script =
        "window.App && App.openPaths ? (App.openPaths(" + list + options + "), true) : false";
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  pendingOpens_.clear();
}

gboolean MainWindow::onCloseRequest(GtkWindow*, gpointer self) {
  return static_cast<MainWindow*>(self)->holdCloseForPage();
}

// Closing the window would drop the page without its leaving events, and
// with them the edits still waiting for their write delay: the page is told
// it is being left first, and the window closes once the page's document
// store has finished the writes that started (the store writes
// asynchronously). A page that does not answer in time does not hold the
// window open.
bool MainWindow::holdCloseForPage() {
  switch (closing_) {
    case Closing::PageLeft:
      return false;
    case Closing::PageLeaving:
      return true;
    case Closing::Open:
      break;
  }
  closing_ = Closing::PageLeaving;
  leaveCall_ = adopt(g_cancellable_new());
  webkit_web_view_call_async_javascript_function(
      view_.get(), kLeavePage, -1, nullptr, nullptr, nullptr, leaveCall_.get(), onPageLeft,
      handOver<LeaveCall>(LeaveCall{this, retain(leaveCall_.get())}));
  leaveTimeout_ = g_timeout_add(kLeaveTimeoutMs, onLeaveTimeout, this);
  return true;
}

void MainWindow::onPageLeft(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<LeaveCall> call = takeBack<LeaveCall>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  // A page that failed to leave cleanly still lets the window go.
  if (!g_cancellable_is_cancelled(call->cancelled.get())) call->window->finishLeaving();
}

gboolean MainWindow::onLeaveTimeout(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->leaveTimeout_ = 0;
  window->finishLeaving();
  return G_SOURCE_REMOVE;
}

void MainWindow::finishLeaving() {
  if (closing_ == Closing::PageLeft) return;
  closing_ = Closing::PageLeft;
  g_cancellable_cancel(leaveCall_.get());
  if (leaveTimeout_) g_source_remove(std::exchange(leaveTimeout_, 0));
  gtk_window_close(window_);
}

}  // namespace zorvane::gtk
