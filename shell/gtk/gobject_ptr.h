#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace zorvane::gtk {

// One owner per reference: every GObject the shell keeps is held by one of
// these and released exactly once.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<char, GFree>;

// Heap state handed to a GObject signal for the life of its connection; the
// closure's destroy notify ends it, so a C callback never needs `delete`.
template <class T, class... Args>
gpointer handOver(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...).release();
}

template <class T>
void endHandOver(gpointer data, GClosure*) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

// State already held, passed to GLib the same way.
template <class T>
gpointer handOver(std::unique_ptr<T> owned) {
  return owned.release();
}

// The same for a one-shot callback (an async call's `ready`): the callback
// takes its state back as the first thing it does.
template <class T>
std::unique_ptr<T> takeBack(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

}  // namespace zorvane::gtk
