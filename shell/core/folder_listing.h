#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "result.h"

namespace zorvane {

// A folder named to the program is opened as a dropped one is: the walk
// stops at the same depth and number of files, so naming a huge tree by
// mistake cannot hold the program up.
inline constexpr int kMaxFolderDepth = 3;  // folders below the named one
inline constexpr std::size_t kMaxFolderFiles = 400;

// The regular files in `folder` and its subfolders, by name within each
// folder, files before subfolders, at most kMaxFolderFiles. Hidden entries
// (a name starting with ".") and links to folders are not followed, so a
// link cannot lead the walk in a circle; files too large to be read are
// left out.
Result<std::vector<std::string>> listFolderFiles(const std::string& folder);

}  // namespace zorvane
