#pragma once

#include <string_view>

namespace zorvane {

// What the page may load and run. The page carries the same text in a <meta>
// of index.html, so it also holds when the page is opened without the shell;
// a test keeps the two equal.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data: blob:; "
    "connect-src 'self' data: blob:; frame-src 'self' blob:; worker-src 'self' blob:; "
    "object-src 'none'; form-action 'none'; base-uri 'none'";

// A print document is shown to no one and runs nothing: no script, no frame,
// no connection, whatever markup reaches it; pictures and fonts inline or
// from the page's own files.
inline constexpr std::string_view kPrintContentSecurityPolicy =
    "default-src 'none'; script-src 'none'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data: blob:; "
    "connect-src 'none'; frame-src 'none'; worker-src 'none'; object-src 'none'; "
    "form-action 'none'; base-uri 'none'";

// The header may say what a <meta> cannot: no one else may frame the page.
inline constexpr std::string_view kFrameAncestors = "; frame-ancestors 'none'";

// WebKit content-blocker rules, the second wall behind the policy above: it
// holds for every frame and every kind of load, including markup that never
// passed through the page's sanitiser. Everything is blocked, then the page's
// own origin and the addresses that never leave the process are let through.
inline constexpr std::string_view kContentFilterId = "zorvane-local-only";
inline constexpr std::string_view kContentFilterRules = R"JSON([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^zorvane://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}}
])JSON";

}  // namespace zorvane
