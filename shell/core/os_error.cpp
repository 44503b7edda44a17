#include "os_error.h"

#include <cstring>

namespace zorvane {

namespace {

// strerror_r comes in two shapes depending on feature macros: the XSI one
// fills the buffer and returns 0 on success, the GNU one returns a pointer
// that may or may not be the buffer. Overloads pick whichever libc declared.
[[maybe_unused]] const char* describe(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* describe(const char* text, const char*) { return text; }

}  // namespace

std::string osErrorText(int code) {
  char buffer[256] = {};
  const char* text = describe(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string description =
      text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(code);
  return description + " (os error " + std::to_string(code) + ")";
}

}  // namespace zorvane
