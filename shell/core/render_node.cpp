/*
 * Scans one directory for an entry whose name starts with renderD; a directory that cannot be
 * opened yields false.
 */
#include "render_node.h"

#include <filesystem>
#include <system_error>

namespace zorvane {

bool hasRenderNode(const std::string& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace zorvane
