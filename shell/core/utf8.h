#pragma once

#include <string_view>

namespace zorvane {

inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

}  // namespace zorvane
