/*
 * Gives each download of a session a reserved file in the user's Downloads folder and removes that
 * file again if the download fails. The session signal attaches two handlers to every new
 * download: one settles the destination, the other cleans up.
 */
#include "download_handler.h"

#include <glib/gstdio.h>

#include <string>

#include "downloads.h"
#include "gobject_ptr.h"

namespace zorvane::gtk {
namespace {

// Without a configured download folder this falls back to "Downloads" under the home folder.
std::string downloadsFolder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return fallback.get();
}

gboolean onDecideDestination(WebKitDownload* download, const char* suggestedName, gpointer) {
  Result<std::string> path =
      reserveDownloadPath(downloadsFolder(), suggestedName ? suggestedName : "");
  if (!path.ok()) {
    // No destination has been set yet, so onDownloadFailed() finds none and deletes nothing. TRUE
    // tells WebKit that the decision has been made.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file we reserved is ours to replace.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path.value().c_str());
  return TRUE;
}

void onDownloadFailed(WebKitDownload* download, GError*, gpointer) {
  // Leave no empty or partial file behind under the reserved name.
  if (const char* destination = webkit_download_get_destination(download)) {
    g_unlink(destination);
  }
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), nullptr);
}

}  // namespace

void handleDownloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

}  // namespace zorvane::gtk
