#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <utility>

#include <fmt/format.h>

#include "shell/gtk/backend_link.hpp"
#include "shell/gtk/indicator_tray.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_table.hpp"
#include "shell/gtk/windows.hpp"
#include "shell/services.hpp"

namespace tembrel::shell::gtk {

namespace {

class GtkNotifier final : public Notifier {
 public:
  explicit GtkNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ShellResult<void> show(const Notification& n) override {
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return shell_error("notifications cannot be set up");
    NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
    if (n.silent) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* err = nullptr;
    gboolean ok = notify_notification_show(note, &err);
    g_object_unref(note);
    if (!ok) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return shell_error(fmt::format("notification not shown: {}", msg));
    }
    return {};
  }
  std::string permission_state() override { return "granted"; }

 private:
  std::string app_name_;
};

// The backend the core talks to: each call goes to the part that owns its concern.
class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkShellOptions options)
      : options_(std::move(options)),
        loop_(link_),
        views_(link_, options_, table_, loop_),
        trays_(link_, options_),
        windows_(link_, table_, views_) {}

  // The program itself ends without tearing the shell down; this is for tests that build
  // several shells in one process. The parts go in the reverse order of their members below.
  ~GtkBackend() override { link_.events = nullptr; }

  void attach(BackendEvents* events, const AppContext* context) override {
    link_ = BackendLink{events, context};
    views_.setup_context();
    windows_.load_icon();
  }

  bool is_main_thread() const override { return loop_.is_main_thread(); }
  void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  int run(std::function<void()> on_ready) override { return loop_.run(std::move(on_ready)); }
  void request_exit(int code) override { loop_.request_exit(code); }

  ShellResult<void> create_window(const WindowOptions& o) override { return windows_.create(o); }
  std::vector<std::string> window_labels() const override { return windows_.labels(); }
  ShellResult<void> window_action(std::string_view label, WindowAction action) override {
    return windows_.act(label, action);
  }
  ShellResult<void> set_window_flag(std::string_view label, WindowFlag flag, bool value) override {
    return windows_.set_flag(label, flag, value);
  }
  ShellResult<bool> query_window(std::string_view label, WindowQuery query) override {
    return windows_.query(label, query);
  }
  ShellResult<void> set_window_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) override {
    return windows_.set_size(label, kind, size);
  }
  ShellResult<LogicalSize> window_inner_size(std::string_view label) override { return windows_.inner_size(label); }
  ShellResult<void> set_window_title(std::string_view label, std::string_view title) override {
    return windows_.set_title(label, title);
  }

  ShellResult<std::string> window_url(std::string_view label) override { return views_.url(label); }
  ShellResult<void> navigate(std::string_view label, std::string_view url) override { return views_.navigate(label, url); }
  ShellResult<void> eval(std::string_view label, std::string_view script) override { return views_.eval(label, script); }
  ShellResult<void> emit(std::optional<std::string> target, std::string_view event, const JsonValue& payload) override {
    return views_.emit(std::move(target), event, payload);
  }
  void set_page_listening(std::string_view label, std::string_view event, bool listening) override {
    views_.set_listening(label, event, listening);
  }

  ShellResult<void> create_tray(const TrayOptions& o) override { return trays_.create(o); }
  bool has_tray(std::string_view id) const override { return trays_.has(id); }
  ShellResult<void> set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) override {
    return trays_.set_tooltip(id, std::move(tooltip));
  }
  ShellResult<std::optional<std::string>> tray_tooltip(std::string_view id) override { return trays_.tooltip(id); }
  ShellResult<void> set_tray_visible(std::string_view id, bool visible) override { return trays_.set_visible(id, visible); }
  ShellResult<bool> tray_visible(std::string_view id) override { return trays_.visible(id); }
  ShellResult<void> set_menu_item_text(std::string_view tray, std::string_view item, std::string_view text) override {
    return trays_.set_item_text(tray, item, text);
  }
  ShellResult<void> set_menu_item_enabled(std::string_view tray, std::string_view item, bool enabled) override {
    return trays_.set_item_enabled(tray, item, enabled);
  }
  ShellResult<std::string> menu_item_text(std::string_view tray, std::string_view item) override {
    return trays_.item_text(tray, item);
  }
  ShellResult<bool> menu_item_enabled(std::string_view tray, std::string_view item) override {
    return trays_.item_enabled(tray, item);
  }

  std::shared_ptr<Notifier> default_notifier() override {
    return std::make_shared<GtkNotifier>(link_.context ? link_.context->product_name : "Tembrel");
  }
  std::shared_ptr<UrlOpener> default_url_opener() override { return std::make_shared<DesktopUrlOpener>(); }
  std::shared_ptr<Autostart> default_autostart() override {
    return std::make_shared<XdgAutostart>(link_.context ? link_.context->identifier : "io.tembrel.app",
                                          link_.context ? link_.context->product_name : "Tembrel");
  }

  void show_error_dialog(std::string_view title, std::string_view message) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               std::string(message).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }


 private:
  GtkShellOptions options_;
  BackendLink link_;
  MainLoop loop_;
  WindowTable table_;
  WebViews views_;
  Trays trays_;
  // Last, so the windows go first: the signals of their teardown find every other part in place.
  Windows windows_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkShellOptions options) {
  // The X11 backend: the desktop services of the program are X11 ones.
  gdk_set_allowed_backends("x11");
  // WebKit's DMA-BUF renderer paints nothing on X servers without GPU buffers (virtual displays,
  // some drivers); the shared-memory path works everywhere. An explicit setting is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The engine's memory-pressure monitor reads the system's memory figures every one to five
  // seconds (more often the fuller the memory is) and then tells every web process to drop its
  // caches: a program of a few small pages of its own, idle in the tray most of the day, pays
  // more for the watching than it could ever free. Without it the web process keeps no periodic
  // watch of its own footprint either. An explicit setting is kept.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The script engine marks garbage with a helper thread per core and wakes every one of them at
  // each collection. The program's pages hold a few megabytes, and the shown tracker, which makes
  // a little garbage every second, woke seven of them on eight cores six to eight times a second
  // each: one marker does that work in a fraction of the wakeups. An explicit setting is kept.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  // The engine's own allocator gives freed pages back to the system from a thread that wakes ten
  // times a second while a page allocates, and the shown tracker's page allocates a little every
  // second: the pages given back are taken again, zeroed, at the next second. With this the web
  // and network processes use the C library's allocator, which keeps them and wakes nothing. (It
  // comes too late for this process, whose allocator is set up before this runs.) An explicit
  // setting is kept.
  g_setenv("Malloc", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  return std::unique_ptr<Backend>(new GtkBackend(std::move(options)));
}

}  // namespace tembrel::shell::gtk
