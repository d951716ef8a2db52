// Process entry of the tray application.
#include <malloc.h>
#include <stdlib.h>

#include "app/run.hpp"
#include "platform/folders.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main() {
  // The program runs a few dozen threads that are idle nearly all the time; glibc would give
  // most of them a heap of their own, each holding freed memory apart. Two heaps serve them.
  mallopt(M_ARENA_MAX, 2);
  // Relative XDG values are ignored by the base-directory rules; GLib would use them as given.
  tembrel::platform::drop_relative_xdg_variables();
  // The interface's scripts are small and wait on events nearly all the time: the script engine's
  // compiling tiers would cost its web process a few MiB of code and pools and gain nothing one can
  // see, so it interprets them. Set before any thread starts (the web process inherits it); a value
  // already in the environment is kept.
  setenv("JSC_useJIT", "0", 0);
  return tembrel::app::run_program([] {
    tembrel::shell::gtk::GtkShellOptions options;
    // The web view keeps its site data and caches in the program's own folders.
    auto folders = tembrel::platform::make_xdg_folders();
    if (auto d = folders->app_data_dir()) options.web_data_dir = (*d / "webview").string();
    if (auto c = folders->app_cache_dir()) options.web_cache_dir = (*c / "webview").string();
    return tembrel::shell::gtk::make_gtk_backend(std::move(options));
  });
}
