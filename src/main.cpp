// Process entry of the tray application.
#include <malloc.h>
#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <string>

#include "app/log_targets.hpp"
#include "app/run.hpp"
#include "platform/durable_file.hpp"
#include "platform/folders.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "util/log.hpp"

namespace {

using FolderOrError = std::expected<std::filesystem::path, std::string>;

// "webview" in one of the program's folders, checked from the member's base folder down as every
// folder of the program's is; none when it cannot be, and the web view keeps nothing on disk.
std::string web_view_folder(const FolderOrError& dir, const FolderOrError& root) {
  if (!dir || !root) return {};
  const auto folder = *dir / "webview";
  if (auto made = tembrel::platform::make_private_dir(folder, *root); !made) {
    tembrel::log::warn(tembrel::app::kProgramTarget, "[startup] the web view keeps nothing on disk this run: {}",
                       made.error().text);
    return {};
  }
  return folder.string();
}

}  // namespace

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
    options.web_data_dir = web_view_folder(folders->app_data_dir(), folders->data_root());
    options.web_cache_dir = web_view_folder(folders->app_cache_dir(), folders->cache_root());
    return tembrel::shell::gtk::make_gtk_backend(std::move(options));
  });
}
