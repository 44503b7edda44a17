#include "bridge_handler.h"

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bridge.h"
#include "bridge_secret.h"
#include "gobject_ptr.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

constexpr const char* kHandlerName = "zorvane";

// Stands for the secret in the script below.
constexpr std::string_view kSecretMark = "@SECRET@";

// The page rejects with the bare error text, not an Error object, so that a
// caller's String(error) reads "No such file or directory (os error 2)".
//
// The message handler can be reached from every frame, so each message
// carries this start's secret, which only this script, in the top frame,
// knows. It stays inside the closure, and the channel's postMessage is bound
// here, before any page script runs: a later change to a prototype can
// neither see the secret nor redirect the message.
//
// Arguments are copied as plain JSON data first: a function, Symbol, BigInt,
// DOM node or cycle cannot be carried and would leave the promise waiting
// forever. A lone surrogate cannot be written as UTF-8, so it becomes U+FFFD,
// as TextEncoder does.
constexpr std::string_view kBridgeScript = R"JS(
(function (secret) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zorvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var isArray = Array.isArray;
  var prototypeOf = Object.getPrototypeOf;
  var ownKeys = Object.keys;
  var plainPrototype = Object.prototype;
  var toWellFormed = String.prototype.toWellFormed;

  function NotPlain() {}

  function wellFormed(text) {
    if (toWellFormed) return toWellFormed.call(text);
    var out = '';
    for (var i = 0; i < text.length; i += 1) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) { out += text[i] + text[i + 1]; i += 1; continue; }
      }
      out += c >= 0xd800 && c <= 0xdfff ? '\ufffd' : text[i];
    }
    return out;
  }

  function plainCopy(value, within) {
    switch (typeof value) {
      case 'string': return wellFormed(value);
      case 'number': case 'boolean': return value;
      case 'undefined': return undefined;
      case 'object': break;
      default: throw new NotPlain();
    }
    if (value === null) return null;
    if (within.indexOf(value) !== -1) throw new NotPlain();
    within.push(value);
    var copy;
    if (isArray(value)) {
      copy = [];
      for (var i = 0; i < value.length; i += 1) {
        var item = plainCopy(value[i], within);
        copy[i] = item === undefined ? null : item;
      }
    } else {
      var proto = prototypeOf(value);
      if (proto !== plainPrototype && proto !== null) throw new NotPlain();
      copy = {};
      var keys = ownKeys(value);
      for (var k = 0; k < keys.length; k += 1) {
        var field = plainCopy(value[keys[k]], within);
        if (field !== undefined) copy[wellFormed(keys[k])] = field;
      }
    }
    within.pop();
    return copy;
  }

  function asText(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  var bridge = Object.freeze({
    invoke: function (command, args) {
      var name;
      var plainArgs;
      try {
        name = wellFormed(String(command));
        plainArgs = args === undefined ? {} : plainCopy(args, []);
      } catch (error) {
        if (!(error instanceof NotPlain)) return Promise.reject(asText(error));
        return Promise.reject('invalid args for command `' + name + '`: not plain JSON data');
      }
      var answer;
      try {
        answer = post({ secret: secret, command: name, args: plainArgs });
      } catch (error) {
        return Promise.reject(asText(error));
      }
      return Promise.resolve(answer).catch(function (error) { throw asText(error); });
    }
  });
  Object.defineProperty(window, 'ZorvaneBridge', {
    value: bridge, enumerable: false, configurable: false, writable: false
  });
})('@SECRET@');
)JS";

std::string bridgeScriptWith(const std::string& secret) {
  std::string script(kBridgeScript);
  script.replace(script.find(kSecretMark), kSecretMark.size(), secret);
  return script;
}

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
  std::string secret;
};

bool viewShowsInternalPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && isInternalUrl(uri);
}

// Any other frame, or a page script posting to the handler directly, sends
// no secret or a wrong one.
bool carriesSecret(JSCValue* message, const std::string& secret) {
  if (!jsc_value_is_object(message)) return false;
  auto offered = adopt(jsc_value_object_get_property(message, "secret"));
  if (!offered || !jsc_value_is_string(offered.get())) return false;
  GCharPtr text(jsc_value_to_string(offered.get()));
  return text && sameSecret(text.get(), secret);
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<BridgeTarget*>(data);
  if (!viewShowsInternalPage(target->view) || !carriesSecret(message, target->secret)) {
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

Status installBridge(WebKitUserContentManager* contentManager, WebKitWebView* view,
                     Services& services) {
  Result<std::string> secret = makeBridgeSecret();
  if (!secret) return failure("no bridge secret: " + secret.error());
  const std::string source = bridgeScriptWith(secret.value());
  auto script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, script);
  webkit_user_script_unref(script);

  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(
      contentManager, signal.c_str(), G_CALLBACK(onBridgeMessage),
      handOver<BridgeTarget>(BridgeTarget{view, &services, std::move(secret).value()}),
      endHandOver<BridgeTarget>, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager,
                                                                         kHandlerName, nullptr);
  return success();
}

}  // namespace zorvane::gtk
