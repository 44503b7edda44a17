#pragma once

#include <webkit/webkit.h>

namespace zorvane::gtk {

// Serves the embedded page files under the internal origin.
void registerPageScheme(WebKitWebContext* context);

}  // namespace zorvane::gtk
