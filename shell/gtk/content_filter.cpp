/*
 * Compiles the content-blocking rules through a WebKit filter store on disk and attaches the
 * result to a content manager. Saving is asynchronous, so what the completion still needs travels
 * in one heap-allocated Pending, which onSaved() takes back and frees. The caller's `ready` then
 * runs once, with success or with the compile error.
 */
#include "content_filter.h"

#include <memory>
#include <string>
#include <utility>

#include "content_policy.h"
#include "gobject_ptr.h"
#include "identity.h"

namespace zorvane::gtk {
namespace {

// Holds its own references, so the manager and the store outlive the compile even when the caller
// lets go of theirs.
struct Pending {
  GObjectPtr<WebKitUserContentManager> contentManager;
  GObjectPtr<WebKitUserContentFilterStore> store;
  std::function<void(Status)> ready;
};

// WebKit keeps compiled rules on disk; the user's cache folder is theirs.
std::string storeFolder() {
  GCharPtr folder(g_build_filename(g_get_user_cache_dir(), std::string(identity::kBundleId).c_str(),
                                   "content-filters", nullptr));
  return folder.get();
}

void onSaved(GObject* store, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending = takeBack<Pending>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter == nullptr) {
    std::string message = error ? error->message : "the content filter could not be compiled";
    g_clear_error(&error);
    pending->ready(failure("content filter: " + message));
    return;
  }
  webkit_user_content_manager_add_filter(pending->contentManager.get(), filter);
  // The finish call gave us a reference and the manager took its own, so ours is released here.
  webkit_user_content_filter_unref(filter);
  pending->ready(success());
}

}  // namespace

void installContentFilter(WebKitUserContentManager* contentManager,
                          std::function<void(Status)> ready) {
  const std::string folder = storeFolder();
  auto pending = std::make_unique<Pending>();
  pending->contentManager = retain(contentManager);
  pending->store = adopt(webkit_user_content_filter_store_new(folder.c_str()));
  pending->ready = std::move(ready);
  GBytes* rules = g_bytes_new_static(kContentFilterRules.data(), kContentFilterRules.size());
  // Read before the call below, whose arguments move `pending` away.
  WebKitUserContentFilterStore* store = pending->store.get();
  webkit_user_content_filter_store_save(store, std::string(kContentFilterId).c_str(), rules,
                                        nullptr, onSaved, handOver(std::move(pending)));
  g_bytes_unref(rules);
}

}  // namespace zorvane::gtk
