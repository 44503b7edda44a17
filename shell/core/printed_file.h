#pragma once

#include <string>
#include <string_view>

#include "print_paper.h"
#include "result.h"

namespace zorvane {

// A print never writes the user's file itself: it goes to a fresh temporary
// file beside it, which replaces the file only once the print is complete.
// Answers that temporary file's path. The target must be an absolute path to
// a regular file that may be written, or to a name not yet taken in an
// existing folder.
Result<std::string> reservePrintedFile(const std::string& target);

// Puts the finished print in place of `target`: it must be a whole PDF, its
// fonts are tidied (see printed_fonts.h; `documentText` is the printed
// document's source), it gets the target's permissions (or the usual ones
// for a new file) and is renamed over it. Answers why the fonts could not be
// tidied (the file is then in place as printed), or nothing when they were.
// On failure the temporary file is removed and the target stays as it was.
Result<std::string> finishPrintedFile(const std::string& temporary, const std::string& target,
                                      std::string_view documentText = {});

// A print that failed or was abandoned leaves nothing behind.
void discardPrintedFile(const std::string& temporary);

}  // namespace zorvane
