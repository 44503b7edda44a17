#include "navigation.h"

#include <string>

#include "bridge.h"
#include "gobject_ptr.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

NavigationKind kindOf(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationKind::kLinkClick;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationKind::kFormSubmission;
    default:
      return NavigationKind::kOther;
  }
}

// A navigation does not say which frame it is for, but its response does:
// this is the last moment to keep a document out of a frame, before it
// replaces what the frame holds.
gboolean decideResponse(WebKitResponsePolicyDecision* decision) {
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  if (mayHoldDocument(uri ? uri : "", mainFrame)) return FALSE;  // WebKit's own handling
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }

  auto* services = static_cast<Services*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* shown = webkit_web_view_get_uri(view);
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const NavigationVerdict verdict = judgeNavigation({
      .url = uri ? uri : "",
      .currentUrl = shown ? shown : "",
      .kind = kindOf(action),
      .userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .newWindow = newWindow,
  });

  if (verdict == NavigationVerdict::kAllow && !newWindow) {
    return FALSE;  // WebKit's own handling, which turns download links into downloads
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::kOpenInBrowser) {
    // Nothing to report back: the click simply has no effect if no browser answers.
    (void)services->openExternally(uri);
  }
  return TRUE;
}

// about:blank asks for no response decision and arrives at once: when
// anything but the page has taken the main frame, the page is brought back.
// Its leaving handlers have run, so what it held is in local storage.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* shown = webkit_web_view_get_uri(view);
  if (mayHoldDocument(shown ? shown : "", /*mainFrame=*/true)) return;
  webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
}

}  // namespace

void guardNavigation(WebKitWebView* view, Services& services) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &services);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
}

}  // namespace zorvane::gtk
