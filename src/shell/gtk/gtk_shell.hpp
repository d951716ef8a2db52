#pragma once
// The window shell on GTK 3 and WebKitGTK: one web view per labelled window, the program's own
// URI scheme over the asset table, the command bridge, an indicator tray, libnotify, and the
// fatal dialog. No GTK header leaks out of this folder. Its parts sit beside it: the main loop
// (main_loop), the windows (windows), their web views (web_view) and the tray (indicator_tray),
// sharing the window records (window_table) and what attach() gave them (backend_link).
#include <expected>
#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace tembrel::shell::gtk {

struct GtkShellOptions {
  // Folder for files the desktop reads by path (the tray icon); empty: the runtime folder.
  std::string scratch_dir;
  // The web view's own storage (site data, caches); empty: WebKit's defaults below the XDG
  // folders. The program passes folders of its own so nothing lands in the working folder.
  std::string web_data_dir;
  std::string web_cache_dir;
};

// Initialises GTK on the calling thread, which becomes the main thread. Fails without a display.
std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkShellOptions options = {});

}  // namespace tembrel::shell::gtk
