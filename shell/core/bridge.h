#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_paper.h"
#include "result.h"

namespace zorvane {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; {"*"} means all files
};

struct SaveDialogOptions {
  std::string title;
  std::string defaultPath;  // a bare file name to propose
  std::string folder;       // where to start; empty: the platform's choice
  std::vector<FileFilter> filters;
};

struct OpenDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::string folder;  // where to start; empty: the platform's choice
  std::vector<FileFilter> filters;
};

// A document printed straight to a PDF file, with no print panel.
struct PdfPrint {
  std::string html;        // the whole print document
  PaperSize paper;         // each page on one sheet of it, no margins added
  std::string outputPath;  // a file the printer may overwrite
};

// What the platform layer provides; the core decides when to call it.
class Services {
 public:
  virtual ~Services() = default;
  // `done` gets the chosen path, or nothing when the user cancels.
  virtual void showSaveDialog(const SaveDialogOptions& options,
                              std::function<void(std::optional<std::string>)> done) = 0;
  // `done` gets the chosen paths; none means cancelled.
  virtual void showOpenDialog(const OpenDialogOptions& options,
                              std::function<void(std::vector<std::string>)> done) = 0;
  // Only called with addresses that passed the allow-list.
  virtual Status openExternally(const std::string& url) = 0;
  // The sheet the next print document is laid out for.
  virtual void setPrintPaper(const PaperSize& paper) = 0;
  // Prints `job` where no script of the document runs and nothing outside
  // the program's own origin loads; `done` comes when the file is written
  // or the print has failed.
  virtual void printToPdf(PdfPrint job, std::function<void(Status)> done) = 0;

  // Runs `work`, which touches only the file system and what it captured,
  // and hands its result to `done` on the thread that made the request.
  // Work on the same `path` runs in the order it was asked for. This one runs
  // it at once; a platform keeps its window responsive by running it
  // elsewhere.
  virtual void runFileWork(const std::string& path, std::function<Result<std::string>()> work,
                           std::function<void(Result<std::string>)> done);
};

// Success carries the answer as JSON text ("null", "\"...\"", "[...]");
// failure carries the text the page's promise is rejected with.
using Answer = std::function<void(Result<std::string>)>;

// One request from the page: JSON {"command": text, "args": object}. File
// commands go to Services::runFileWork; dialogs answer when they close.
// Argument errors name the argument and the command; a missing one says
// "missing required key". Unknown commands are rejected.
void handleBridgeRequest(std::string_view requestJson, Services& services, Answer answer);

}  // namespace zorvane
