#include "bridge_handler.h"

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <utility>

#include "bridge.h"
#include "gobject_ptr.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

constexpr const char* kHandlerName = "zorvane";

// The page rejects with the bare error text, not an Error object, so that a
// caller's String(error) reads "No such file or directory (os error 2)".
constexpr const char* kBridgeScript = R"JS(
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zorvane;
  if (!channel) return;
  function asText(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }
  var bridge = Object.freeze({
    invoke: function (command, args) {
      var request = { command: String(command), args: args === undefined ? {} : args };
      var answer;
      try {
        answer = channel.postMessage(request);
      } catch (error) {
        return Promise.reject(asText(error));
      }
      return Promise.resolve(answer).catch(function (error) { throw asText(error); });
    }
  });
  Object.defineProperty(window, 'ZorvaneBridge', {
    value: bridge, enumerable: false, configurable: false, writable: false
  });
})();
)JS";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Answers may come long after the message (a dialog stays open), so they are
// built in a context of our own rather than the one the message came in.
JSCContext* replyContext() {
  static JSCContext* context = jsc_context_new();
  return context;
}

void sendAnswer(WebKitScriptMessageReply* reply, const Result<std::string>& answer) {
  if (!answer.ok()) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return;
  }
  auto value = adopt(jsc_value_new_from_json(replyContext(), answer.value().c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

struct BridgeTarget {
  WebKitWebView* view;
  Services* services;
};

bool viewShowsInternalPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && isInternalUrl(uri);
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<BridgeTarget*>(data);
  if (!viewShowsInternalPage(target->view)) {
    webkit_script_message_reply_return_error_message(reply, "bridge access denied");
    return TRUE;
  }
  GCharPtr json(jsc_value_to_json(message, 0));
  auto held = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
  handleBridgeRequest(json ? json.get() : "", *target->services,
                      [held](Result<std::string> answer) { sendAnswer(held->get(), answer); });
  return TRUE;
}

}  // namespace

void installBridge(WebKitUserContentManager* contentManager, WebKitWebView* view,
                   Services& services) {
  auto script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, script);
  webkit_user_script_unref(script);

  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(contentManager, signal.c_str(), G_CALLBACK(onBridgeMessage),
                        handOver<BridgeTarget>(BridgeTarget{view, &services}),
                        endHandOver<BridgeTarget>, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager,
                                                                         kHandlerName, nullptr);
}

}  // namespace zorvane::gtk
