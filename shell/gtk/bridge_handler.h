#pragma once

#include <webkit/webkit.h>

#include "result.h"

namespace zorvane {
class Services;
}

namespace zorvane::gtk {

// Defines the page's bridge object before any page script runs and answers
// its requests, for `view` only, only while it shows the internal origin and
// only from the top frame's bridge object. Fails when no secret can be made.
// `services` must outlive the content manager.
Status installBridge(WebKitUserContentManager* contentManager, WebKitWebView* view,
                     Services& services);

}  // namespace zorvane::gtk
