#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zorvane {

// A fresh 128-bit secret from the kernel's random source, as 32 hex digits.
// Only the application's own top frame is given it, and every bridge message
// must carry it: the message handler itself is reachable from every frame.
Result<std::string> makeBridgeSecret();

// Compares in time that does not depend on where the texts first differ, so
// a caller cannot guess the secret one digit at a time.
bool sameSecret(std::string_view offered, std::string_view expected);

}  // namespace zorvane
