/*
 * Prints an HTML document to a PDF file through a separate web view that runs no scripts.
 * printToPdfFile() first installs the content filter, then loadDocument() creates the view and
 * loads the document, and the finished load starts the print operation. One shared PrintJob passes
 * through all these callbacks. Whichever step fails or finishes first reports through endJob(),
 * which calls the caller's callback and schedules the release of the view.
 */
#include "pdf_printer.h"

#include <memory>
#include <string>
#include <utility>

#include "content_filter.h"
#include "content_policy.h"
#include "gobject_ptr.h"
#include "print_handler.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

// The document's own address inside the program's origin, so that the
// paper's pictures and fonts resolve as they do in the page.
constexpr const char* kPrintBaseUri = "zorvane://app/print/";

// GTK names its file printer in the user's language.
const char* filePrinterName() { return g_dgettext("gtk40", "Print to File"); }

// Shared by the signal handlers of the view and the operation, which the job itself owns. That
// cycle keeps everything alive while WebKit works, and only endJob() breaks it. `printing` keeps a
// second load event from starting another print; `ended` marks that the outcome has been reported.
struct PrintJob {
  PdfPrint job;
  std::function<void(Status)> done;
  GObjectPtr<WebKitUserContentManager> contentManager;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPrintOperation> operation;
  bool printing = false;
  bool ended = false;
};

using JobPtr = std::shared_ptr<PrintJob>;

// The view is let go from an idle callback: never inside one of its own
// signals.
void endJob(const JobPtr& job, Status outcome) {
  // The first outcome wins: when "failed" is followed by "finished", the second call returns here
  // and the failure stands.
  if (job->ended) return;
  job->ended = true;
  auto done = std::move(job->done);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // The idle source holds its own JobPtr until its destroy notify runs, so the job survives
        // the resets below even though they free the handlers that held the other references.
        const JobPtr& job = *static_cast<JobPtr*>(data);
        if (job->view) webkit_web_view_stop_loading(job->view.get());
        job->operation.reset();
        job->view.reset();
        job->contentManager.reset();
        return G_SOURCE_REMOVE;
      },
      handOver<JobPtr>(job), [](gpointer data) { endHandOver<JobPtr>(data, nullptr); });
  // Runs at once, before the idle cleanup, so the view still exists during the callback.
  if (done) done(std::move(outcome));
}

// The document is only laid out for paper, so scripts, graphics contexts, audio and developer
// tools are switched off.
GObjectPtr<WebKitSettings> inertSettings() {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), FALSE);
  webkit_settings_set_enable_javascript_markup(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), FALSE);
  webkit_settings_set_enable_webaudio(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  return settings;
}

// The document is the only thing this view ever shows: its own load is let
// through once, every other navigation (a refresh, a frame) is refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  // Only navigations are judged here; a refused one never gets as far as a response.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* loaded = static_cast<bool*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The load_html call arrives with kPrintBaseUri while `*loaded` is false and passes. A refresh
  // to the same address then finds it true and is ignored, as is a new window or any other
  // address.
  const bool first = !*loaded && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                     std::string(uri) == kPrintBaseUri;
  if (first) {
    *loaded = true;
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GObjectPtr<GtkPrintSettings> fileSettings(const std::string& outputPath) {
  auto settings = adopt(gtk_print_settings_new());
  GCharPtr uri(g_filename_to_uri(outputPath.c_str(), nullptr, nullptr));
  gtk_print_settings_set_printer(settings.get(), filePrinterName());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
  gtk_print_settings_set_print_pages(settings.get(), GTK_PRINT_PAGES_ALL);
  return settings;
}

void startPrinting(const JobPtr& job) {
  // Set before anything else, so that later load events neither start a second print nor report a
  // load failure; from here on the operation's signals decide the outcome.
  job->printing = true;
  job->operation = adopt(webkit_print_operation_new(job->view.get()));
  webkit_print_operation_set_page_setup(job->operation.get(),
                                        edgeToEdgeSetup(job->job.paper).get());
  webkit_print_operation_set_print_settings(job->operation.get(),
                                            fileSettings(job->job.outputPath).get());
  g_signal_connect_data(
      job->operation.get(), "failed",
      G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
        const JobPtr& job = *static_cast<JobPtr*>(data);
        endJob(job, failure(error && error->message ? error->message : "printing failed"));
      }),
      handOver<JobPtr>(job), endHandOver<JobPtr>, GConnectFlags(0));
  // "failed" comes before "finished" when both come.
  g_signal_connect_data(job->operation.get(), "finished",
                        G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                          endJob(*static_cast<JobPtr*>(data), success());
                        }),
                        handOver<JobPtr>(job), endHandOver<JobPtr>, GConnectFlags(0));
  // Prints without showing a dialog. Both outcome handlers are connected by now, so neither signal
  // can be missed.
  webkit_print_operation_print(job->operation.get());
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  const JobPtr& job = *static_cast<JobPtr*>(data);
  // WebKit also reports a finished load after a failed one; `ended` keeps that from being printed.
  if (event != WEBKIT_LOAD_FINISHED || job->printing || job->ended) return;
  startPrinting(job);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
  const JobPtr& job = *static_cast<JobPtr*>(data);
  if (!job->printing) {
    endJob(job, failure(std::string("the print document did not load: ") +
                        (error && error->message ? error->message : "unknown error")));
  }
  // TRUE keeps WebKit from loading its own error page into the view.
  return TRUE;
}

void loadDocument(const JobPtr& job, WebKitWebView* mainView) {
  const std::string policy(kPrintContentSecurityPolicy);
  // A new widget starts with a floating reference; sinking it gives a real one for adopt() to own.
  // The related view, the policy and the automation flag can only be given at construction, so
  // they are passed here and not set afterwards.
  job->view = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", mainView, "user-content-manager",
                   job->contentManager.get(), "settings", inertSettings().get(),
                   "default-content-security-policy", policy.c_str(), "is-controlled-by-automation",
                   webkit_web_view_is_controlled_by_automation(mainView), nullptr))));
  WebKitWebView* view = job->view.get();
  // The flag belongs to this one view and starts as false, meaning the document has not been let
  // through yet.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(onDecidePolicy), handOver<bool>(false),
                        endHandOver<bool>, GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(onLoadChanged), handOver<JobPtr>(job),
                        endHandOver<JobPtr>, GConnectFlags(0));
  g_signal_connect_data(view, "load-failed", G_CALLBACK(onLoadFailed), handOver<JobPtr>(job),
                        endHandOver<JobPtr>, GConnectFlags(0));
  // Nothing in the document may ask for a print panel of its own.
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
  // The handlers above must be connected first. The base address is also what onDecidePolicy()
  // compares with, so both must use the same constant.
  webkit_web_view_load_html(view, job->job.html.c_str(), kPrintBaseUri);
  // The view holds its own copy of the document now.
  std::string().swap(job->job.html);
}

}  // namespace

void printToPdfFile(WebKitWebView* mainView, PdfPrint print, std::function<void(Status)> done) {
  auto job = std::make_shared<PrintJob>();
  job->job = std::move(print);
  job->done = std::move(done);
  job->contentManager = adopt(webkit_user_content_manager_new());
  // The same wall against outside loads as the page's, before anything loads.
  std::shared_ptr<WebKitWebView> main(WEBKIT_WEB_VIEW(g_object_ref(mainView)), g_object_unref);
  // The filter compiles asynchronously, so the callback holds the job and a reference to the main
  // view until it has run. Loading waits for success; if the filter fails, the job ends without
  // ever creating a view.
  installContentFilter(job->contentManager.get(), [job, main](Status filtered) {
    if (!filtered) {
      endJob(job, failure(filtered.error()));
      return;
    }
    loadDocument(job, main.get());
  });
}

}  // namespace zorvane::gtk
