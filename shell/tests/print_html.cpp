// Prints an HTML file to a PDF on A4 the way the program's vector PDF is
// made: a never-shown web view, the print system's "Print to File" printer
// and no dialog, then the fonts tidied. The tests of printed text read the
// result back; --raw leaves the file as the engine wrote it.
//
//   print_html [--raw] HTML_FILE PDF_FILE
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "../gtk/gobject_ptr.h"
#include "printed_fonts.h"

namespace {

using zorvane::gtk::adopt;
using zorvane::gtk::GObjectPtr;

// Lets unique_ptr drop the loop's reference with GLib's own call.
struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// State shared by main and the signal handlers, which receive it as a raw pointer. It lives on
// main's stack, so main must stay in its loop until printing has finished. status becomes the exit
// code: 1 until an outcome is known, 0 when printed, 2 when printing failed.
struct Job {
  std::string html;
  std::string pdfPath;
  std::unique_ptr<GMainLoop, MainLoopUnref> loop;
  GObjectPtr<WebKitPrintOperation> operation;
  int status = 1;
};

GObjectPtr<GtkPageSetup> a4WithoutMargins() {
  auto setup = adopt(gtk_page_setup_new());
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup.get(), a4);
  // The page setup keeps its own copy of the size, so this one can be freed at once.
  gtk_paper_size_free(a4);
  for (auto setMargin : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                         gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin}) {
    setMargin(setup.get(), 0, GTK_UNIT_MM);
  }
  return setup;
}

void onPrintFinished(WebKitPrintOperation*, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  // WebKit emits "finished" after "failed" as well, so a recorded failure must not be overwritten
  // with success.
  if (job.status != 2) job.status = 0;
  g_main_loop_quit(job.loop.get());
}

// Leaves the loop running, since the "finished" signal that follows is what quits it.
void onPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  g_printerr("print failed: %s\n", error->message);
  job.status = 2;
}

// Starts the print and returns; the outcome arrives through the two signals. The operation is kept
// in the job so that it outlives this call.
void printToFile(WebKitWebView* view, Job& job) {
  job.operation = adopt(webkit_print_operation_new(view));
  webkit_print_operation_set_page_setup(job.operation.get(), a4WithoutMargins().get());
  auto settings = adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  auto uri = zorvane::gtk::GCharPtr(g_filename_to_uri(job.pdfPath.c_str(), nullptr, nullptr));
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  webkit_print_operation_set_print_settings(job.operation.get(), settings.get());
  g_signal_connect(job.operation.get(), "finished", G_CALLBACK(onPrintFinished), &job);
  g_signal_connect(job.operation.get(), "failed", G_CALLBACK(onPrintFailed), &job);
  webkit_print_operation_print(job.operation.get());
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Earlier load events are ignored, as printing then could catch an incomplete page.
  if (event == WEBKIT_LOAD_FINISHED) printToFile(view, *static_cast<Job*>(data));
}

}  // namespace

int main(int argc, char** argv) {
  const bool raw = argc == 4 && std::string(argv[1]) == "--raw";
  // Drops the flag so that the two file names sit at argv[1] and argv[2] either way.
  if (raw) ++argv, --argc;
  if (argc != 3) {
    g_printerr("usage: print_html [--raw] HTML_FILE PDF_FILE\n");
    return 64;
  }
  gtk_init();
  Job job;
  char* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(argv[1], &contents, &length, &error)) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 66;
  }
  job.html.assign(contents, length);
  g_free(contents);
  // Made absolute because g_filename_to_uri rejects relative paths.
  job.pdfPath = zorvane::gtk::GCharPtr(g_canonicalize_filename(argv[2], nullptr)).get();
  job.loop.reset(g_main_loop_new(nullptr, FALSE));

  // A new widget has a floating reference; sinking it gives an owned one for the smart pointer to
  // release.
  auto view = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
  g_signal_connect(view.get(), "load-changed", G_CALLBACK(onLoadChanged), &job);
  webkit_web_view_load_html(view.get(), job.html.c_str(), "file:///print/");
  g_main_loop_run(job.loop.get());
  // Releases the operation while its view still exists; otherwise the view, declared later, would
  // go first.
  job.operation.reset();
  if (job.status != 0 || raw) return job.status;
  // Tidying starts only after the loop has ended, when the PDF is written, and gets the source
  // HTML along with it.
  if (auto tidied = zorvane::tidyPrintedPdf(job.pdfPath, zorvane::installedFonts(), job.html);
      !tidied) {
    g_printerr("%s\n", tidied.error().c_str());
    return 1;
  }
  return 0;
}
