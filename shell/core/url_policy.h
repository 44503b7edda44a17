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
  kAllow,          // the page itself, blob:, data:, about: (srcdoc, blank)
  kOpenInBrowser,  // a link the user clicked that the allow-list accepts
  kRefuse,         // everything else
};

enum class NavigationKind {
  kLinkClick,       // the user followed a link
  kFormSubmission,  // a form was sent
  kOther,           // the first load, a reload, history, a script
};

struct NavigationRequest {
  std::string_view url;
  std::string_view currentUrl;  // what the view shows before this navigation
  NavigationKind kind = NavigationKind::kOther;
  bool userGesture = false;
  bool newWindow = false;
};

// True for the page's entry document: the bare origin or /index.html, with
// any query or fragment.
bool isPageEntry(std::string_view url);

// Which documents a frame may end up holding, checked when its content
// arrives. The main frame holds the page and nothing else: a data:, blob: or
// about: document there would replace the application. No other frame may
// hold a file of the page's own origin, which could reach the page and its
// bridge; other frames get blob:, data: and about: documents only.
bool mayHoldDocument(std::string_view url, bool mainFrame);

// The window must never leave the page, which holds the bridge and the
// user's unsaved edits: links in a document may jump within it, but not
// reload it or load another internal path; web and mail links the user
// clicks go to the default programs; scripted jumps away are refused.
NavigationVerdict judgeNavigation(const NavigationRequest& request);

}  // namespace zorvane
