#pragma once

#include <string>
#include <string_view>

#include "version.h"

namespace zorvane::identity {

inline constexpr std::string_view kProductName = "Zorvane";
// From project() in CMakeLists.txt, the one place the version is written.
inline constexpr std::string_view kVersion = ZORVANE_VERSION;
inline constexpr int kVersionMajor = ZORVANE_VERSION_MAJOR;
inline constexpr int kVersionMinor = ZORVANE_VERSION_MINOR;
inline constexpr int kVersionPatch = ZORVANE_VERSION_PATCH;
inline constexpr std::string_view kAuthors = "Qelnor";
// Selects the per-user data folder that holds the page's local storage: the
// documents survive restarts only while this and the internal origin stay put.
inline constexpr std::string_view kBundleId = "com.qelnor.zorvane";

inline constexpr int kStartWidth = 1220;
inline constexpr int kStartHeight = 800;
inline constexpr int kMinWidth = 960;
inline constexpr int kMinHeight = 640;

// "启动失败：Zorvane: {error}"
std::string startupFailureText(std::string_view error);

}  // namespace zorvane::identity
