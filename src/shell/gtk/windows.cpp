#include "shell/gtk/windows.hpp"

#include <fmt/format.h>

#include "shell/app_url.hpp"
#include "shell/gtk/web_view.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {

std::unexpected<ShellError> window_not_found(std::string_view label) {
  return std::unexpected(ShellError{fmt::format("window '{}' not found", label)});
}

Windows::Windows(const BackendLink& link, WindowTable& table, WebViews& views)
    : link_(link), table_(table), views_(views) {}

Windows::~Windows() {
  auto labels = table_.order();
  for (const auto& l : labels)
    if (Win* w = table_.find(l)) gtk_widget_destroy(w->window);
  if (window_icon_) g_object_unref(window_icon_);
}

void Windows::load_icon() {
  if (window_icon_ || !link_.context || !link_.context->default_window_icon) return;
  const auto& png = *link_.context->default_window_icon;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) window_icon_ = GDK_PIXBUF(g_object_ref(pb));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
    log::warn(kLogTarget, "window icon not decoded; windows keep the desktop's default icon");
  }
  g_object_unref(loader);
}

ShellResult<void> Windows::create(const WindowOptions& o) {
  if (table_.contains(o.label)) return shell_error(fmt::format("a window with the label '{}' already exists", o.label));
  auto* w = new Win;
  w->windows = this;
  w->label = o.label;
  w->options = o;
  w->always_on_top = o.always_on_top;
  w->min_size = o.min_inner_size;
  w->max_size = o.max_inner_size;
  w->deferred_url = app_url(o.url);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(o.inner_size.width), static_cast<int>(o.inner_size.height));
  w->resizable = o.resizable;
  w->size = o.inner_size;
  gtk_window_set_decorated(GTK_WINDOW(w->window), o.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(w->window), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), o.skip_taskbar);
  gtk_window_set_deletable(GTK_WINDOW(w->window), o.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(w->window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(w->window), o.focused);
  if (o.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  if (o.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(w->window));
  if (window_icon_) gtk_window_set_icon(GTK_WINDOW(w->window), window_icon_);
  if (o.background_color) set_window_background(w->window, *o.background_color);
  if (Win* parent = o.parent ? table_.find(*o.parent) : nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(parent->window));
  apply_geometry(w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Windows::on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&Windows::on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&Windows::on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&Windows::on_focus_out), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&Windows::on_window_state), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(&Windows::on_key_press), w);
  // A window that starts visible goes to the X server before its view is made: the view of the
  // first page to be shown waits for the web process to start (the engine sets up its display
  // then, loading a GL driver), which is a good part of the start-up time.
  if (o.visible) {
    gtk_widget_show(w->window);
    gdk_display_flush(gtk_widget_get_display(w->window));
  }

  const bool related = views_.add_view(w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  // GTK gives the keyboard to a child when the window is shown; a window already on screen had
  // none then, so the view takes it here (or, hidden, holds it for when it is shown).
  focus_view(w);

  table_.add(w);
  // Connected once the window can be looked up, so a handler that asks about it gets answers.
  g_signal_connect(w->window, "show", G_CALLBACK(&Windows::on_visibility), w);
  g_signal_connect(w->window, "hide", G_CALLBACK(&Windows::on_visibility), w);
  if (o.visible) on_visibility(w->window, w);
  // A window built hidden costs the shared web process nothing until it is shown. The first
  // one (`main`) is the exception, as its page is soon wanted: it loads once the start-up work
  // queued before it is done, so the window shown meanwhile does not wait for it.
  if (o.visible) {
    WebViews::load_deferred(w);
  } else if (!related || o.preload) {
    views_.load_when_idle(o.label);
  }
  return {};
}

ShellResult<void> Windows::act(std::string_view label, WindowAction action) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  GtkWindow* win = GTK_WINDOW(w->window);
  switch (action) {
    case WindowAction::Show: show(w); break;
    case WindowAction::Hide: gtk_widget_hide(w->window); break;
    case WindowAction::SetFocus:
      if (!gtk_window_is_active(win)) handover_ = Handover{w->label, g_get_monotonic_time() + kHandoverMaxUs};
      show(w);
      focus_view(w);
      gtk_window_present_with_time(win, event_time());
      break;
    case WindowAction::Unminimize: gtk_window_deiconify(win); break;
    case WindowAction::Minimize: gtk_window_iconify(win); break;
    case WindowAction::Center: center(w); break;
    case WindowAction::Destroy: gtk_widget_destroy(w->window); break;
    case WindowAction::StartDragging: start_drag(w); break;
  }
  return {};
}

ShellResult<void> Windows::set_flag(std::string_view label, WindowFlag flag, bool value) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  GtkWindow* win = GTK_WINDOW(w->window);
  switch (flag) {
    case WindowFlag::Enabled: gtk_widget_set_sensitive(w->window, value); break;
    case WindowFlag::Decorations: gtk_window_set_decorated(win, value); break;
    case WindowFlag::AlwaysOnTop:
      gtk_window_set_keep_above(win, value);
      w->always_on_top = value;
      break;
    case WindowFlag::Resizable: w->resizable = value; apply_geometry(w); break;
  }
  return {};
}

ShellResult<bool> Windows::query(std::string_view label, WindowQuery query) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  GtkWindow* win = GTK_WINDOW(w->window);
  switch (query) {
    case WindowQuery::Visible: return static_cast<bool>(gtk_widget_get_visible(w->window));
    case WindowQuery::Minimized: return w->minimized;
    case WindowQuery::Focused: return static_cast<bool>(gtk_window_is_active(win));
    case WindowQuery::Enabled: return static_cast<bool>(gtk_widget_get_sensitive(w->window));
    case WindowQuery::Decorated: return static_cast<bool>(gtk_window_get_decorated(win));
    case WindowQuery::AlwaysOnTop: return w->always_on_top;
    case WindowQuery::Resizable: return w->resizable;
  }
  return false;
}

ShellResult<void> Windows::set_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  switch (kind) {
    case SizeKind::Inner:
      if (size) {
        // The default size too, so the size holds when the window is shown later.
        const int width = static_cast<int>(size->width), height = static_cast<int>(size->height);
        w->size = *size;
        gtk_window_set_default_size(GTK_WINDOW(w->window), width, height);
        apply_geometry(w);
        gtk_window_resize(GTK_WINDOW(w->window), width, height);
      }
      break;
    case SizeKind::Min: w->min_size = size; apply_geometry(w); break;
    case SizeKind::Max: w->max_size = size; apply_geometry(w); break;
  }
  return {};
}

ShellResult<LogicalSize> Windows::inner_size(std::string_view label) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
}

ShellResult<void> Windows::set_title(std::string_view label, std::string_view title) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
  return {};
}

// The window first, for the reason given in create(); a page it was built without follows.
void Windows::show(Win* w) {
  gtk_widget_show(w->window);
  focus_view(w);
  if (w->deferred_url) {
    gdk_display_flush(gtk_widget_get_display(w->window));
    WebViews::load_deferred(w);
  }
}

// The page gets the keys typed into its window only while its view is the window's focus widget.
void Windows::focus_view(Win* w) {
  if (gtk_window_get_focus(GTK_WINDOW(w->window)) != GTK_WIDGET(w->view)) gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

void Windows::apply_geometry(Win* w) {
  GdkGeometry g{};
  int mask = 0;
  if (!w->resizable) {
    g.min_width = g.max_width = static_cast<int>(w->size.width);
    g.min_height = g.max_height = static_cast<int>(w->size.height);
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (w->min_size) {
    g.min_width = static_cast<int>(w->min_size->width);
    g.min_height = static_cast<int>(w->min_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (w->resizable && w->max_size) {
    g.max_width = static_cast<int>(w->max_size->width);
    g.max_height = static_cast<int>(w->max_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, mask ? &g : nullptr, static_cast<GdkWindowHints>(mask));
}

void Windows::center(Win* w) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* mon = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(w->window)) mon = gdk_display_get_monitor_at_window(display, gw);
  if (!mon) mon = gdk_display_get_primary_monitor(display);
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(mon, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Windows::start_drag(Win* w) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, event_time());
}

guint32 Windows::event_time() {
  guint32 t = gtk_get_current_event_time();
  return t == GDK_CURRENT_TIME ? static_cast<guint32>(g_get_monotonic_time() / 1000) : t;
}

void Windows::set_window_background(GtkWidget* window, const Rgba& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.red, c.green, c.blue,
                                       c.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// --- signal handlers ---

void Windows::report(Win* w, WindowEvent& event) {
  if (w->windows->link_.events) w->windows->link_.events->on_window_event(w->label, event);
}

gboolean Windows::on_delete(GtkWidget*, GdkEvent*, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  WindowEvent ev(WindowEventKind::CloseRequested);
  report(w, ev);
  return ev.close_prevented() ? TRUE : FALSE;
}

void Windows::on_destroy(GtkWidget*, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  w->windows->table_.remove(w->label);
  WindowEvent ev(WindowEventKind::Destroyed);
  report(w, ev);
  WebViews::release_view(w);
  delete w;
}

gboolean Windows::on_focus_in(GtkWidget*, GdkEvent*, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  if (auto& handover = w->windows->handover_; handover && handover->label == w->label) handover.reset();
  WindowEvent ev(WindowEventKind::Focused, true);
  report(w, ev);
  return FALSE;
}

gboolean Windows::on_focus_out(GtkWidget*, GdkEvent*, gpointer w_ptr) {
  WindowEvent ev(WindowEventKind::Focused, false);
  report(static_cast<Win*>(w_ptr), ev);
  return FALSE;
}

// Keys typed between the request for a window's focus and the desktop giving it belong to that
// window: the window that still has the keyboard (main, where Space starts and stops the timer)
// drops them. The hand-over ends when the window has the focus, or after a while when the
// desktop never gives it.
gboolean Windows::on_key_press(GtkWidget*, GdkEventKey*, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  auto& handover = w->windows->handover_;
  if (!handover) return FALSE;
  if (g_get_monotonic_time() >= handover->until_us) {
    handover.reset();
    return FALSE;
  }
  return handover->label != w->label ? TRUE : FALSE;
}

gboolean Windows::on_window_state(GtkWidget* widget, GdkEventWindowState* e, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  const bool minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool changed = minimized != w->minimized;
  w->minimized = minimized;
  if (changed) on_visibility(widget, w);
  return FALSE;
}

void Windows::on_visibility(GtkWidget*, gpointer w_ptr) {
  WindowEvent ev(WindowEventKind::VisibilityChanged);
  report(static_cast<Win*>(w_ptr), ev);
}

}  // namespace tembrel::shell::gtk
