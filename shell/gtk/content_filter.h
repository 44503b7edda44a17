#pragma once

#include <webkit/webkit.h>

#include <functional>

#include "result.h"

namespace zorvane::gtk {

// Compiles the rules that keep every load on the machine and adds them to
// the content manager; `ready` learns the outcome. The page must not load
// before: WebKit compiles the rules asynchronously.
void installContentFilter(WebKitUserContentManager* contentManager,
                          std::function<void(Status)> ready);

}  // namespace zorvane::gtk
