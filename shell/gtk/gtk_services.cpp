/*
 * Carries out the bridge's desktop requests with GTK and GLib. Both file dialogs are built here
 * and go through showChooser(), which keeps the chooser alive until onChoiceResponse() delivers
 * the chosen paths to the caller's callback. Printing and file work are passed on to the PDF
 * printer and the work queue, while the paper size waits in a slot between the call that names it
 * and the print that takes it.
 */
#include "gtk_services.h"

#include <utility>

#include "dialog_folder.h"
#include "gobject_ptr.h"
#include "pdf_printer.h"

namespace zorvane::gtk {
namespace {

// Each FileFilter becomes one entry in the panel's type list. The chooser takes its own reference,
// so ours can end with each round of the loop.
void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& wanted : filters) {
    auto filter = adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), wanted.name.c_str());
    for (const std::string& extension : wanted.extensions) {
      // "*" stands for every file and needs a pattern; as a suffix it would be matched literally,
      // as in "name.*".
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter.get(), "*");
      } else {
        gtk_file_filter_add_suffix(filter.get(), extension.c_str());  // any letter case
      }
    }
    gtk_file_chooser_add_filter(chooser, filter.get());
  }
}

// A GFile need not be on a local file system; one without a local path gives nullopt.
std::optional<std::string> pathOf(GFile* file) {
  if (!file) return std::nullopt;
  GCharPtr path(g_file_get_path(file));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

// Both the list and each item come back as references we own, hence the two adopt() calls. Files
// without a local path are left out, so even an accepted choice can give an empty list, which
// callers treat like a cancel.
std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  auto files = adopt(gtk_file_chooser_get_files(chooser));
  const guint count = g_list_model_get_n_items(files.get());
  for (guint i = 0; i < count; ++i) {
    auto file = adopt(G_FILE(g_list_model_get_item(files.get(), i)));
    if (auto path = pathOf(file.get())) paths.push_back(*std::move(path));
  }
  return paths;
}

// Keeps the chooser alive while it is shown; the response hands back the
// paths (none when cancelled) and lets the chooser go.
struct PendingChoice {
  GObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(std::vector<std::string>)> done;
};

void onChoiceResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosenPaths(GTK_FILE_CHOOSER(dialog));
  // Moved to a local first, because releasing the chooser may free `pending`, and the callback
  // must survive that.
  auto done = std::move(pending->done);
  // Dropping our reference ends the chooser and with it this handler's data;
  // GObject keeps the instance alive until the emission is over.
  GObjectPtr<GtkFileChooserNative> finished = std::move(pending->chooser);
  if (done) done(std::move(paths));
}

// The panel otherwise opens in the program's working folder.
void startIn(GtkFileChooser* chooser, const std::string& requested) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::string folder =
      dialogStartFolder(requested, documents ? documents : "", g_get_home_dir());
  if (folder.empty()) return;
  auto file = adopt(g_file_new_for_path(folder.c_str()));
  // A folder the panel cannot show leaves it where GTK puts it.
  gtk_file_chooser_set_current_folder(chooser, file.get(), nullptr);
}

// Takes over the caller's reference to the chooser. The chooser's handler data then owns the
// chooser itself, a deliberate cycle that keeps the dialog alive after this function returns; the
// response breaks it by moving the reference out.
void showChooser(GtkFileChooserNative* rawChooser,
                 std::function<void(std::vector<std::string>)> done) {
  auto chooser = adopt(rawChooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  // `chooser` is moved into the handler data below, so the later calls need this plain pointer.
  GtkFileChooserNative* shown = chooser.get();
  g_signal_connect_data(shown, "response", G_CALLBACK(onChoiceResponse),
                        handOver<PendingChoice>(PendingChoice{std::move(chooser), std::move(done)}),
                        endHandOver<PendingChoice>, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(shown));
}

}  // namespace

void GtkServices::showSaveDialog(const SaveDialogOptions& options,
                                 std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  // This only fills in the name field; the starting folder comes from `options.folder` through
  // startIn().
  if (!options.defaultPath.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.defaultPath.c_str());
  }
  startIn(GTK_FILE_CHOOSER(chooser), options.folder);
  addFilters(GTK_FILE_CHOOSER(chooser), options.filters);
  showChooser(chooser, [done = std::move(done)](std::vector<std::string> paths) {
    // A save panel yields at most one path, so the list is reduced to an optional: empty means
    // cancelled or no local path.
    if (paths.empty()) {
      done(std::nullopt);
    } else {
      done(std::move(paths.front()));
    }
  });
}

void GtkServices::showOpenDialog(const OpenDialogOptions& options,
                                 std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  startIn(GTK_FILE_CHOOSER(chooser), options.folder);
  addFilters(GTK_FILE_CHOOSER(chooser), options.filters);
  showChooser(chooser, std::move(done));
}

Status GtkServices::openExternally(const std::string& url) {
  GError* error = nullptr;
  // A success only means that a handler was launched, not that it showed the address.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return success();
  std::string message = error ? error->message : "the address could not be opened";
  g_clear_error(&error);
  return failure(std::move(message));
}

void GtkServices::setPrintPaper(const PaperSize& paper) {
  // Stamped with the slot's own clock; takePrintPaper() passes a reading of the same clock, so the
  // sheet's age can be judged.
  printPaper_.put(paper, PrintPaperSlot::Clock::now());
}

void GtkServices::printToPdf(PdfPrint job, std::function<void(Status)> done) {
  if (!pageView_) {
    // `done` runs here before the call returns, so callers must not count on it coming later.
    done(failure("printing is not ready yet"));
    return;
  }
  printToPdfFile(pageView_, std::move(job), std::move(done));
}

void GtkServices::runFileWork(const std::string& path, std::function<Result<std::string>()> work,
                              std::function<void(Result<std::string>)> done) {
  // Destroying this object destroys the queue too, and `done` is then not called for work still
  // running.
  fileWork_.run(path, std::move(work), std::move(done));
}

std::optional<PaperSize> GtkServices::takePrintPaper() {
  return printPaper_.take(PrintPaperSlot::Clock::now());
}

}  // namespace zorvane::gtk
