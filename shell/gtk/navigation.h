#pragma once

#include <webkit/webkit.h>

namespace zorvane {
class Services;
}

namespace zorvane::gtk {

// Keeps every frame on the internal origin (blob:, data: and srcdoc frames
// included): a web link the user clicks opens in the default browser,
// anything else is refused, and no second window is ever made. The main
// frame holds the page alone, and no other frame ever holds the page's own
// files.
void guardNavigation(WebKitWebView* view, Services& services);

}  // namespace zorvane::gtk
