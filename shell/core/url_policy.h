#pragma once

#include <string_view>

namespace zorvane {

inline constexpr std::string_view kScheme = "zorvane";
inline constexpr std::string_view kHost = "app";
// Local storage is keyed by this origin: it must never change.
inline constexpr std::string_view kOrigin = "zorvane://app";
inline constexpr std::string_view kStartUrl = "zorvane://app/";

// True for addresses of the page's own origin (zorvane://app/...).
bool isInternalUrl(std::string_view url);

// The open_url allow-list: http:, https:, mailto: and tel: (scheme compared
// without regard to case), with something after the scheme.
bool isOpenableExternally(std::string_view url);

enum class NavigationVerdict {
  kAllow,          // the internal origin, blob:, data:, about: (srcdoc, blank)
  kOpenInBrowser,  // a link the user clicked that the allow-list accepts
  kRefuse,         // everything else: file:, other schemes, scripted jumps away
};

NavigationVerdict judgeNavigation(std::string_view url, bool userClickedLink);

}  // namespace zorvane
