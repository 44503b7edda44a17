/*
 * Turns a name suggested by the page into a file reserved in a folder. reserveDownloadPath()
 * creates the missing folders, cleans the name once with safeDownloadName(), then tries
 * numberedName() variants until one can be created. The file is left behind empty, which is what
 * holds the name.
 */
#include "downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_error.h"

namespace zorvane {

namespace {

constexpr std::string_view kFallbackName = "download";

// Below NAME_MAX (255 bytes) with room for a " (n)" number.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxKeptExtensionBytes = 32;

constexpr int kMaxNumberedTries = 10000;

bool isControl(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20
  // without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Cuts at most `limit` bytes off the front without splitting a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte dropped; while it is a continuation byte the cut moves back. With
  // limit 4, "abcé" is cut to "abc".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

// A suggested name can be any length; the file system takes 255 bytes.
std::string shorten(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  const std::size_t dot = name.rfind('.');
  std::string_view extension;
  // A 300-byte name ending in ".pdf" keeps 196 bytes of stem and the 4 of the extension.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    extension = std::string_view(name).substr(dot);
  }
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  std::string shortened(utf8Prefix(stem, kMaxNameBytes - extension.size()));
  shortened += extension;
  return shortened;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.ends_with('/')) return folder + name;
  return folder + "/" + name;
}

// Answers 0 or the error number.
int makeFolders(const std::string& folder) {
  // Visits each prefix that ends at a slash or at the end: "/a/b" gives "/a", then "/a/b".
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    if (folder[end - 1] == '/') continue;  // doubled or trailing slashes
    const std::string prefix = folder.substr(0, end);
    struct stat status;
    if (::stat(prefix.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return ENOTDIR;
      continue;
    }
    // EEXIST is accepted because the folder may have appeared since the stat().
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  const std::size_t separator = suggested.find_last_of("/\\");
  if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
  std::string name;
  for (const char c : suggested) {
    if (!isControl(c)) name += c;
  }
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(kFallbackName);
  // Trimmed before the dot check, so " .. " is caught as "..".
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name == "." || name == "..") return std::string(kFallbackName);
  return shorten(name);
}

std::string numberedName(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  // Only the last dot counts: "a.tar.gz" becomes "a.tar (1).gz".
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  std::string numbered(name.substr(0, dot));
  numbered += number;
  numbered += name.substr(dot);
  return numbered;
}

Result<std::string> reserveDownloadPath(const std::string& folder, std::string_view suggested) {
  if (folder.find('\0') != std::string::npos) {
    return failure("file name contained an unexpected NUL byte");
  }
  if (const int error = makeFolders(folder)) return failure(osErrorText(error));
  const std::string name = safeDownloadName(suggested);
  for (int n = 0; n < kMaxNumberedTries; ++n) {
    std::string path = joinPath(folder, numberedName(name, n));
    int fd;
    do {
      // O_EXCL makes the test and the creation one step, so an existing file is never opened.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; other errors end the search.
    if (errno != EEXIST) return failure(osErrorText(errno));
  }
  return failure(osErrorText(EEXIST));
}

}  // namespace zorvane
