#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace zorvane {

// Reads take whole files into memory, several times over on the way to the
// page (bytes, Base64, JSON, the page's string): a bound keeps one read from
// exhausting the machine while covering any real document or image.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{256} << 20;

// Whole file, raw bytes. Only regular files (symbolic links to them
// included) up to kMaxReadBytes are read; a folder, pipe, socket or device is
// refused before anything is read from it, and a named pipe never blocks.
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

// Where a path leads once its symbolic links are followed, hop by hop; the
// last one need not exist yet, so a file can be written through a dangling
// link.
Result<std::string> followLinks(const std::string& path);

// The process's file-creation mask, read without changing it.
mode_t currentUmask();

// Makes a rename in `folder` survive a crash.
void syncFolder(const std::string& folder);

}  // namespace zorvane
