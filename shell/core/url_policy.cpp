#include "url_policy.h"

#include <array>

namespace zorvane {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme as written, or nothing when the text does not start with one.
// Leading blanks are not skipped: what is checked must be what is opened.
std::string_view schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(url[i])) return {};
  }
  return url.substr(0, colon);
}

bool hasControlCharacter(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// For http(s): "//", then an authority whose host part is not empty.
bool hasHost(std::string_view rest) {
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // Browsers treat a backslash like a slash in these schemes.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {  // an IPv6 literal
    const std::size_t close = authority.find(']');
    return close != std::string_view::npos && close > 1;
  }
  return !authority.substr(0, authority.find(':')).empty();
}

}  // namespace

bool isInternalUrl(std::string_view url) {
  const std::string_view scheme = schemeOf(url);
  if (!equalsIgnoringCase(scheme, kScheme)) return false;
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // Our scheme is not one the URL standard knows, so its host is kept as
  // written: "APP" would be another origin. Whatever follows the host must
  // end it, which rules out "app.evil", "app@elsewhere" and "app:1234".
  if (!rest.starts_with(kHost)) return false;
  rest.remove_prefix(kHost.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool isOpenableExternally(std::string_view url) {
  if (hasControlCharacter(url)) return false;
  const std::string_view scheme = schemeOf(url);
  if (scheme.empty()) return false;
  const std::string_view rest = url.substr(scheme.size() + 1);
  if (equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https")) {
    return hasHost(rest);
  }
  if (equalsIgnoringCase(scheme, "mailto") || equalsIgnoringCase(scheme, "tel")) {
    return !rest.empty();
  }
  return false;
}

bool isPageEntry(std::string_view url) {
  if (!isInternalUrl(url)) return false;
  std::string_view path = url.substr(kScheme.size() + 3 + kHost.size());
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() || path == "/" || path == "/index.html";
}

namespace {

std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

// A jump to an anchor of the document already shown: no load at all.
bool isSameDocumentJump(std::string_view url, std::string_view currentUrl) {
  return url.find('#') != std::string_view::npos &&
         withoutFragment(url) == withoutFragment(currentUrl);
}

bool isLocalScheme(std::string_view url) {
  const std::string_view scheme = schemeOf(url);
  for (const std::string_view local : std::array<std::string_view, 3>{"blob", "data", "about"}) {
    if (equalsIgnoringCase(scheme, local)) return true;
  }
  return false;
}

}  // namespace

bool mayHoldDocument(std::string_view url, bool mainFrame) {
  if (mainFrame) return isPageEntry(url);
  return isLocalScheme(url);
}

NavigationVerdict judgeNavigation(const NavigationRequest& request) {
  const bool followed =
      request.kind == NavigationKind::kLinkClick || request.kind == NavigationKind::kFormSubmission;
  if (isInternalUrl(request.url)) {
    if (request.newWindow) return NavigationVerdict::kRefuse;
    if (followed) {
      return isSameDocumentJump(request.url, request.currentUrl) ? NavigationVerdict::kAllow
                                                                 : NavigationVerdict::kRefuse;
    }
    return isPageEntry(request.url) ? NavigationVerdict::kAllow : NavigationVerdict::kRefuse;
  }
  if (isLocalScheme(request.url)) return NavigationVerdict::kAllow;
  const bool userClickedLink =
      request.userGesture && (request.kind == NavigationKind::kLinkClick || request.newWindow);
  if (userClickedLink && isOpenableExternally(request.url))
    return NavigationVerdict::kOpenInBrowser;
  return NavigationVerdict::kRefuse;
}

}  // namespace zorvane
