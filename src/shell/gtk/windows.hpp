#pragma once
// The shell's toplevel windows: made in the order that gets a page on screen soonest, shown,
// hidden, sized, focused (the view takes the keyboard), and their events to the core.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/backend_link.hpp"
#include "shell/gtk/window_table.hpp"

namespace tembrel::shell::gtk {

class Windows {
 public:
  Windows(const BackendLink& link, WindowTable& table, WebViews& views);
  // Destroys the windows left: their signals, if any, find the table still there.
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // The program's icon for every window, decoded once from the context's PNG.
  void load_icon();

  ShellResult<void> create(const WindowOptions& options);
  std::vector<std::string> labels() const { return table_.order(); }
  ShellResult<void> act(std::string_view label, WindowAction action);
  ShellResult<void> set_flag(std::string_view label, WindowFlag flag, bool value);
  ShellResult<bool> query(std::string_view label, WindowQuery query);
  ShellResult<void> set_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size);
  ShellResult<LogicalSize> inner_size(std::string_view label);
  ShellResult<void> set_title(std::string_view label, std::string_view title);

 private:
  static void show(Win* w);
  static void focus_view(Win* w);
  static void apply_geometry(Win* w);
  static void center(Win* w);
  static void start_drag(Win* w);
  static guint32 event_time();
  static void set_window_background(GtkWidget* window, const Rgba& c);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer w_ptr);
  static void on_destroy(GtkWidget*, gpointer w_ptr);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer w_ptr);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer w_ptr);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* e, gpointer w_ptr);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer w_ptr);
  static void on_visibility(GtkWidget*, gpointer w_ptr);
  // Delivers a window event to the core, if one is attached.
  static void report(Win* w, WindowEvent& event);

  const BackendLink& link_;
  WindowTable& table_;
  WebViews& views_;
  GdkPixbuf* window_icon_ = nullptr;
  // The window whose focus was asked for and not yet given (see on_key_press).
  struct Handover {
    std::string label;
    gint64 until_us = 0;
  };
  static constexpr gint64 kHandoverMaxUs = 1'000'000;
  std::optional<Handover> handover_;
};

}  // namespace tembrel::shell::gtk
