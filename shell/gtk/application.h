#pragma once

namespace zorvane::gtk {

// Builds the application, runs its event loop until it ends, and answers the
// process exit status. `--automation` lets WebKitWebDriver drive the window.
int run(int argc, char** argv);

}  // namespace zorvane::gtk
