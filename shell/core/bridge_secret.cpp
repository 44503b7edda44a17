/*
 * Draws random bytes from the kernel and writes them as hex text, and compares an offered secret
 * with the expected one.
 */
#include "bridge_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "os_error.h"

namespace zorvane {

namespace {

constexpr std::size_t kSecretBytes = 16;

}  // namespace

Result<std::string> makeBridgeSecret() {
  std::array<std::uint8_t, kSecretBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The call can be interrupted or fill only part of the buffer, so it resumes at `filled`.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(osErrorText(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (const std::uint8_t byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  return secret;
}

bool sameSecret(std::string_view offered, std::string_view expected) {
  // An empty expectation would let an empty offer through.
  if (expected.empty() || offered.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Collects differences from every position; leaving at the first mismatch would let the time
    // show where it is.
    difference |= static_cast<unsigned char>(offered[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace zorvane
