#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zorvane {

// One file of the page, carried inside the executable. `path` is relative to
// the page root with a leading "/", e.g. "/assets/js/app.js".
struct PageFile {
  std::string_view path;
  std::string_view bytes;
};

std::span<const PageFile> allPageFiles();

// The bare origin ("" or "/") answers index.html; any other path must match a
// page file exactly, so ".." and the like can never reach outside the table.
std::optional<PageFile> findPageFile(std::string_view path);

// By extension: html, css, js, png, svg, json, ... ; unknown ones are
// application/octet-stream.
std::string_view mediaTypeFor(std::string_view path);

}  // namespace zorvane
