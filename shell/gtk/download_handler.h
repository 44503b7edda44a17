#pragma once

#include <webkit/webkit.h>

namespace zorvane::gtk {

// Page downloads (exports, the save fallback) go to the user's Downloads
// folder under the suggested name, numbered rather than overwriting.
void handleDownloads(WebKitNetworkSession* session);

}  // namespace zorvane::gtk
