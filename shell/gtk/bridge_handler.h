#pragma once

#include <webkit/webkit.h>

namespace zorvane {
class Services;
}

namespace zorvane::gtk {

// Defines the page's bridge object before any page script runs and answers
// its requests, for `view` only and only while it shows the internal origin.
// `services` must outlive the content manager.
void installBridge(WebKitUserContentManager* contentManager, WebKitWebView* view,
                   Services& services);

}  // namespace zorvane::gtk
