/*
 * Picks the first candidate folder that is an absolute path to an existing directory.
 */
#include "dialog_folder.h"

#include <filesystem>
#include <system_error>

namespace zorvane {
namespace {

bool isUsableFolder(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::error_code ignored;
  // With an error code the call answers false instead of throwing, so the search goes on.
  return std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

}  // namespace

std::string dialogStartFolder(std::string_view requested, std::string_view documents,
                              std::string_view home) {
  for (const std::string_view candidate : {requested, documents, home}) {
    if (isUsableFolder(candidate)) return std::string(candidate);
  }
  return {};
}

}  // namespace zorvane
