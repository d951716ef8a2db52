#include "shell/gtk/testing/gtk_testing.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace tembrel::shell::gtk {

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ShellResult<void> capture_window_png(std::string_view title, const std::string& path) {
  GtkWidget* window = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    const char* t = gtk_window_get_title(GTK_WINDOW(w));
    if (t && title == t && gtk_widget_get_visible(w)) window = w;
  }
  g_list_free(all);
  if (!window) return shell_error("no window of that title is shown");
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return shell_error("the window is not shown");
  int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, width, height);
  if (!pb) return shell_error("the window's pixels cannot be read");
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string m = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return shell_error(m);
  }
  return {};
}

}  // namespace tembrel::shell::gtk
