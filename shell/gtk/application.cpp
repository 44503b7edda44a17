#include "application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "identity.h"
#include "web_view.h"

namespace zorvane::gtk {
namespace {

constexpr const char* kAutomationSwitch = "--automation";

struct LaunchOptions {
  bool automation = false;
  std::vector<char*> remainingArgs;  // what GApplication gets to see
};

LaunchOptions readLaunchOptions(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], kAutomationSwitch) == 0) {
      options.automation = true;
    } else {
      options.remainingArgs.push_back(argv[i]);
    }
  }
  options.remainingArgs.push_back(nullptr);
  return options;
}

void reportStartupFailure(const std::string& error) {
  std::cerr << identity::startupFailureText(error) << std::endl;
}

// Lives as long as the event loop; the window's widgets belong to GTK.
struct AppState {
  bool automation = false;
  std::unique_ptr<MainWindow> window;
};

void onActivate(GtkApplication* app, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  // A second launch lands here in the running program: bring its window
  // forward instead of opening another over the same local storage.
  if (state->window) {
    state->window->present();
    return;
  }
  state->window = std::make_unique<MainWindow>(app, state->automation);
  state->window->present();
}

// `zorvane FILE…` or `zorvane FOLDER`, in this process or handed over by a second launch: the
// one window opens them and comes forward.
void onOpen(GtkApplication* app, GFile** files, int count, const char*, gpointer data) {
  onActivate(app, data);
  MainWindow& window = *static_cast<AppState*>(data)->window;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    GCharPtr path(g_file_get_path(files[i]));
    if (!path) continue;
    // One look at what the name is; the folder's contents are read elsewhere.
    if (g_file_query_file_type(files[i], G_FILE_QUERY_INFO_NONE, nullptr) ==
        G_FILE_TYPE_DIRECTORY) {
      window.openFolder(path.get());
    } else {
      paths.emplace_back(path.get());
    }
  }
  window.openPaths(paths);
}

// Quitting closes the windows as their close buttons would, so the page is
// told it is being left and writes what it still holds; the application
// ends with its last window.
void closeWindows(GtkApplication* app) {
  GList* windows = gtk_application_get_windows(app);
  if (!windows) {
    g_application_quit(G_APPLICATION(app));
    return;
  }
  for (GList* item = windows; item; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
}

void installShortcuts(GtkApplication* app) {
  static const GActionEntry kActions[] = {
      {"quit",
       [](GSimpleAction*, GVariant*, gpointer app) { closeWindows(GTK_APPLICATION(app)); },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions, G_N_ELEMENTS(kActions), app);
  static const char* const kQuit[] = {"<Control>q", "<Meta>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", kQuit);
  static const char* const kFullScreen[] = {"F11", "<Control><Meta>f", nullptr};
  gtk_application_set_accels_for_action(app, "win.toggle-fullscreen", kFullScreen);
  static const char* const kClose[] = {"<Meta>w", nullptr};
  gtk_application_set_accels_for_action(app, "win.close", kClose);
}

// A session ending (or `kill`) asks politely: quit as the window's close
// button would, so the page writes what it holds and WebKit flushes local
// storage on the way out. A modal loop (the print dialog) keeps running past
// a quit, so it gets a moment, then the process ends regardless.
void quitOnTerminate(GApplication* app) {
  auto quit = [](gpointer data) -> gboolean {
    closeWindows(GTK_APPLICATION(data));
    g_timeout_add_seconds(
        3, [](gpointer) -> gboolean { _exit(0); }, nullptr);
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, app);
  g_unix_signal_add(SIGINT, quit, app);
}

}  // namespace

int run(int argc, char** argv) {
  LaunchOptions options = readLaunchOptions(argc, argv);

  if (!gtk_init_check()) {
    const char* display = g_getenv("DISPLAY");
    reportStartupFailure(std::string("cannot open display ") + (display ? display : "(none)"));
    return 1;
  }

  // Under automation every run is its own throw-away browsing session, so it
  // must not hand itself over to (or take over) a running copy.
  const auto flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_OPEN |
      (options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS));
  const std::string appId(identity::kBundleId);
  auto app = adopt(gtk_application_new(appId.c_str(), flags));
  g_set_application_name(std::string(identity::kProductName).c_str());
  // The installed icon is named after the application id (hicolor theme).
  gtk_window_set_default_icon_name(appId.c_str());

  GError* rawError = nullptr;
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, &rawError)) {
    std::string message = rawError ? rawError->message : "the application could not register";
    g_clear_error(&rawError);
    reportStartupFailure(message);
    return 1;
  }

  AppState state;
  state.automation = options.automation;
  g_signal_connect(app.get(), "activate", G_CALLBACK(onActivate), &state);
  g_signal_connect(app.get(), "open", G_CALLBACK(onOpen), &state);
  installShortcuts(app.get());
  quitOnTerminate(G_APPLICATION(app.get()));

  const int status = g_application_run(G_APPLICATION(app.get()),
                                       static_cast<int>(options.remainingArgs.size() - 1),
                                       options.remainingArgs.data());
  state.window.reset();
  return status;
}

}  // namespace zorvane::gtk
