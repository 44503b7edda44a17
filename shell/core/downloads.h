#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zorvane {

// The page suggests the name, so it is reduced to a plain file name: no
// folders, no control characters, never "." or ".."; empty becomes "download".
std::string safeDownloadName(std::string_view suggested);

// n == 0 gives `name`; otherwise " (n)" goes before the extension:
// "a.pdf" -> "a (1).pdf", "notes" -> "notes (2)", ".profile" -> ".profile (1)".
std::string numberedName(std::string_view name, int n);

// Claims the first free numbered name in `folder` by creating it empty
// (exclusively, so two downloads never pick the same name) and answers its
// full path. The folder is created if it is missing.
Result<std::string> reserveDownloadPath(const std::string& folder, std::string_view suggested);

}  // namespace zorvane
