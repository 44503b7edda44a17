/*
 * Gathers file paths depth first into one Walk shared by the whole recursion, so the file limit
 * counts the entire tree and not each folder. A folder is read through and sorted before its paths
 * are added, which keeps the order of the directory itself out of the result.
 */
#include "folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "file_commands.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

struct Walk {
  std::vector<std::string> files;
  bool full() const { return files.size() >= kMaxFolderFiles; }
};

// An entry that cannot be read is passed over, as a drop passes it over.
void walkFolder(const fs::path& folder, int depth, Walk& walk) {
  std::error_code error;
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.filename().string().starts_with('.')) continue;
    std::error_code ignored;
    // is_directory follows links, so this catches links to folders; a link to a regular file goes
    // on and is listed under the link's own path.
    if (it->is_symlink(ignored) && it->is_directory(ignored)) continue;
    if (it->is_directory(ignored)) {
      folders.push_back(path);
    } else if (it->is_regular_file(ignored) && it->file_size(ignored) <= kMaxReadBytes) {
      // A failed file_size returns the largest uintmax_t, so a file of unknown size never gets
      // here.
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& file : files) {
    if (walk.full()) return;
    walk.files.push_back(file.string());
  }
  // The named folder has depth 0, so files at depth 3 are still listed but folders there are not
  // entered.
  if (depth >= kMaxFolderDepth) return;
  for (const fs::path& sub : folders) {
    if (walk.full()) return;
    walkFolder(sub, depth + 1, walk);
  }
}

}  // namespace

Result<std::vector<std::string>> listFolderFiles(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return failure(error ? error.message() : "not a folder: " + folder);
  }
  Walk walk;
  walkFolder(folder, 0, walk);
  return walk.files;
}

}  // namespace zorvane
