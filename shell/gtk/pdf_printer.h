#pragma once

#include <webkit/webkit.h>

#include <functional>

#include "bridge.h"

namespace zorvane::gtk {

// Prints `job` to its file with no print panel: the document is loaded into a
// view that is never shown, beside `mainView` in its web process, where no
// script runs, nothing but the program's own origin and inline data loads,
// and the bridge does not exist. `done` comes once, when the printer has
// finished or failed.
void printToPdfFile(WebKitWebView* mainView, PdfPrint job, std::function<void(Status)> done);

}  // namespace zorvane::gtk
