#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zorvane {

// Whole file, raw bytes.
Result<std::string> readFileBytes(const std::string& path);
Result<std::string> readFileBase64(const std::string& path);
// Whole file as UTF-8, byte for byte: a byte-order mark and line endings stay.
Result<std::string> readTextFile(const std::string& path);

// Writes exactly the bytes of `contents`. The new contents go to a temporary
// file beside the target, are flushed and renamed over it, so a failed write
// leaves the old file whole; the target keeps its permission bits, and a
// symbolic link is written through to the file it points to. Where no
// temporary file can be made in the folder, the file is truncated and written
// in place. Missing folders are not created.
Status saveTextFile(const std::string& path, std::string_view contents);

}  // namespace zorvane
