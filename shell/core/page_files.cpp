/*
 * Serves the page's files from a table linked into the program and names the media type for a
 * path. Lookup is a linear scan for an exact match, and the result holds views, so no file
 * contents are copied. The media type depends on the path's text alone, whether or not the table
 * has such a file.
 */
#include "page_files.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace zorvane::generated {
// The array's size is unknown in this declaration, so the count has to come as a separate symbol.
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;
}  // namespace zorvane::generated

namespace zorvane {

namespace {

constexpr std::string_view kEntryDocument = "/index.html";

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Plain types only: the GTK layer adds a charset to text types where needed.
constexpr MediaType kMediaTypes[] = {
    {"html", "text/html"},     {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
    {"png", "image/png"},      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},      {"webp", "image/webp"},     {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},   {"woff2", "font/woff2"},    {"txt", "text/plain"},
    {"md", "text/markdown"},
};

constexpr std::string_view kDefaultMediaType = "application/octet-stream";

}  // namespace

std::span<const PageFile> allPageFiles() {
  return {generated::kPageFiles, generated::kPageFileCount};
}

std::optional<PageFile> findPageFile(std::string_view path) {
  if (path.empty() || path == "/") path = kEntryDocument;
  for (const PageFile& file : allPageFiles()) {
    if (file.path == path) return file;
  }
  return std::nullopt;
}

std::string_view mediaTypeFor(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting as an extension:
  // "/v1.2/LOGO.PNG" gives "png", while "/v1.2/LOGO" gets the default.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultMediaType;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  for (const MediaType& entry : kMediaTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return kDefaultMediaType;
}

}  // namespace zorvane
