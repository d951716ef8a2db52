#include "shell/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/durable_file.hpp"
#include "shell/app_url.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/services.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {

namespace {

constexpr const char* kLogTarget = "shell";

struct Win;

struct TrayItem {
  MenuEntry entry;
  GtkWidget* widget = nullptr;
};

struct TrayRec {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::optional<std::string> tooltip;
  bool visible = true;
  std::vector<std::unique_ptr<TrayItem>> items;
};

class GtkBackend;

struct Win {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool minimized = false;
  bool always_on_top = false;
  std::optional<LogicalSize> min_size, max_size;
  // A window that is not resizable keeps its own size through equal size limits: GTK's own
  // fixed windows are never smaller than their page's natural size (200 x 200 for a web view).
  bool resizable = true;
  LogicalSize size;
  // A hidden window's page, not loaded until the window is shown, navigated or scripted.
  std::optional<std::string> deferred_url;
  std::vector<std::string> scripts_after_load;
  bool quiet_load = false;  // that page's own load is not reported: the scripts' work is what counts
  // The events the current page listens to: only those are delivered, as each delivery wakes
  // both processes and runs a script even when nothing in the page hears it.
  std::set<std::string, std::less<>> listened;
};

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

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkShellOptions options) : options_(std::move(options)), main_id_(std::this_thread::get_id()) {
    loop_ = g_main_loop_new(nullptr, FALSE);
  }

  ~GtkBackend() override {
    // The program itself ends without tearing the shell down; this is for tests that build
    // several shells in one process. Windows go first so no signal reaches a gone backend.
    events_ = nullptr;
    for (guint id : quit_sources_) g_source_remove(id);
    for (guint id : idle_loads_) g_source_remove(id);
    if (release_source_) g_source_remove(release_source_);
    if (display_backend() == this) display_backend() = nullptr;
    auto labels = order_;
    for (const auto& l : labels)
      if (Win* w = find(l)) gtk_widget_destroy(w->window);
    for (auto& [id, t] : trays_) {
      app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(t->indicator);
    }
    trays_.clear();
    if (web_context_) g_object_unref(web_context_);
    if (window_icon_) g_object_unref(window_icon_);
    if (loop_) g_main_loop_unref(loop_);
  }

  void attach(BackendEvents* events, const AppContext* context) override {
    events_ = events;
    context_ = context;
    setup_web_context();
    load_window_icon();
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }

  void post(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* f = static_cast<std::function<void()>*>(data);
          try {
            (*f)();
          } catch (const std::exception& e) {
            log::error(kLogTarget, "main-thread task failed: {}", e.what());
          }
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  int run(std::function<void()> on_ready) override {
    watch_session_end();
    if (on_ready) post(std::move(on_ready));
    release_freed_memory_later();
    if (!exit_code_) g_main_loop_run(loop_);
    return exit_code_.value_or(0);
  }

  void request_exit(int code) override {
    {
      std::lock_guard lock(exit_mu_);
      if (!exit_code_) exit_code_ = code;
    }
    g_main_loop_quit(loop_);  // thread-safe; a loop not yet running sees exit_code_ first
  }

  // Start-up (store, actors) and every page load allocate and free a good deal on many threads;
  // glibc keeps those freed pages inside its heaps. A few seconds after the last of them they go
  // back to the system, so a program that then sits in the tray does not hold them for nothing.
  void release_freed_memory_later() {
    constexpr guint kSettleSeconds = 5;
    if (release_source_) g_source_remove(release_source_);
    release_source_ = g_timeout_add_seconds(kSettleSeconds, [](gpointer self) -> gboolean {
      static_cast<GtkBackend*>(self)->release_source_ = 0;
      malloc_trim(0);
      return G_SOURCE_REMOVE;
    }, this);
  }

  // The session's end reaches the program as a signal (logout, shutdown, a terminal closed) or as
  // the loss of the X server. Both take the program's quit path instead of ending it mid-write.
  void watch_session_end() {
    struct QuitSignal {
      int number;
      const char* name;
    };
    static const QuitSignal signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& s : signals) {
      auto* data = new std::pair<GtkBackend*, const char*>(this, s.name);
      quit_sources_.push_back(g_unix_signal_add_full(
          G_PRIORITY_HIGH, s.number,
          [](gpointer p) -> gboolean {
            auto* d = static_cast<std::pair<GtkBackend*, const char*>*>(p);
            if (d->first->events_) d->first->events_->on_system_quit(d->second, false);
            return G_SOURCE_CONTINUE;
          },
          data, [](gpointer p) { delete static_cast<std::pair<GtkBackend*, const char*>*>(p); }));
    }
    display_backend() = this;
    XSetIOErrorHandler(&GtkBackend::on_display_lost);
  }

  static GtkBackend*& display_backend() {
    static GtkBackend* backend = nullptr;
    return backend;
  }

  // Xlib calls this when the connection to the X server breaks; the process must not go back
  // into the toolkit afterwards, so the quit runs here and the process ends with 0.
  static int on_display_lost(Display*) {
    if (GtkBackend* self = display_backend(); self && self->events_)
      self->events_->on_system_quit("the X server connection was lost", true);
    std::fflush(nullptr);
    std::_Exit(0);
  }

  // --- windows ---
  ShellResult<void> create_window(const WindowOptions& o) override {
    if (windows_.contains(o.label)) return shell_error(fmt::format("a window with the label '{}' already exists", o.label));
    auto* w = new Win;
    w->backend = this;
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
    apply_geometry(w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), w);
    // A window that starts visible goes to the X server before its view is made: the view of the
    // first page to be shown waits for the web process to start (the engine sets up its display
    // then, loading a GL driver), which is a good part of the start-up time.
    if (o.visible) {
      gtk_widget_show(w->window);
      gdk_display_flush(gtk_widget_get_display(w->window));
    }

    w->ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, script);
    webkit_user_script_unref(script);
    std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandlerName);
    g_signal_connect(w->ucm, signal.c_str(), G_CALLBACK(&GtkBackend::on_script_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, std::string(kBridgeHandlerName).c_str(), nullptr);

    // Every view after the first is related to it, so all windows share one web process (and,
    // through the one context, one network process) instead of one process per window.
    WebKitWebView* related = related_view();
    w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                     "user-content-manager", w->ucm, nullptr))
                      : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                     "user-content-manager", w->ucm, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    // Pages are the program's own and never go back: keep no previous page alive after a
    // navigation (the parked idle page, for one).
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
    if (o.background_color) {
      const auto& c = *o.background_color;
      GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
      webkit_web_view_set_background_color(w->view, &rgba);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    // GTK gives the keyboard to a child when the window is shown; a window already on screen had
    // none then, so the view takes it here (or, hidden, holds it for when it is shown).
    focus_view(w);

    windows_[o.label] = w;
    order_.push_back(o.label);
    // Connected once the window can be looked up, so a handler that asks about it gets answers.
    g_signal_connect(w->window, "show", G_CALLBACK(&GtkBackend::on_visibility), w);
    g_signal_connect(w->window, "hide", G_CALLBACK(&GtkBackend::on_visibility), w);
    if (o.visible) on_visibility(w->window, w);
    // A window built hidden costs the shared web process nothing until it is shown. The first
    // one (`main`) is the exception, as its page is soon wanted: it loads once the start-up work
    // queued before it is done, so the window shown meanwhile does not wait for it.
    if (o.visible) {
      load_deferred(w);
    } else if (!related) {
      load_when_idle(o.label);
    }
    return {};
  }

  std::vector<std::string> window_labels() const override { return order_; }

  ShellResult<void> window_action(std::string_view label, WindowAction action) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    GtkWindow* win = GTK_WINDOW(w->window);
    switch (action) {
      case WindowAction::Show: show(w); break;
      case WindowAction::Hide: gtk_widget_hide(w->window); break;
      case WindowAction::SetFocus:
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

  ShellResult<void> set_window_flag(std::string_view label, WindowFlag flag, bool value) override {
    Win* w = find(label);
    if (!w) return not_found(label);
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

  ShellResult<bool> query_window(std::string_view label, WindowQuery query) override {
    Win* w = find(label);
    if (!w) return not_found(label);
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

  ShellResult<void> set_window_size(std::string_view label, SizeKind kind, std::optional<LogicalSize> size) override {
    Win* w = find(label);
    if (!w) return not_found(label);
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

  ShellResult<LogicalSize> window_inner_size(std::string_view label) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  }

  ShellResult<void> set_window_title(std::string_view label, std::string_view title) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
    return {};
  }

  ShellResult<std::string> window_url(std::string_view label) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    if (w->deferred_url) return *w->deferred_url;
    const char* uri = webkit_web_view_get_uri(w->view);
    return std::string(uri ? uri : "");
  }

  ShellResult<void> navigate(std::string_view label, std::string_view url) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    if (!is_app_url(url)) return shell_error(fmt::format("refused to load {}: not a page of the program's own", url));
    w->deferred_url.reset();
    w->quiet_load = false;
    w->scripts_after_load.clear();  // they were meant for the page this load replaces
    webkit_web_view_load_uri(w->view, std::string(url).c_str());
    return {};
  }

  ShellResult<void> eval(std::string_view label, std::string_view script) override {
    Win* w = find(label);
    if (!w) return not_found(label);
    if (w->deferred_url || !w->scripts_after_load.empty()) {
      // The script belongs to the window's own page (it may well navigate it): load that first.
      w->scripts_after_load.emplace_back(script);
      if (w->deferred_url) w->quiet_load = true;
      load_deferred(w);
      return {};
    }
    run_script(w, script);
    return {};
  }

  static void run_script(Win* w, std::string_view script) {
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The window first, for the reason given in create_window; a page it was built without follows.
  static void show(Win* w) {
    gtk_widget_show(w->window);
    focus_view(w);
    if (w->deferred_url) {
      gdk_display_flush(gtk_widget_get_display(w->window));
      load_deferred(w);
    }
  }

  // The page gets the keys typed into its window only while its view is the window's focus widget.
  static void focus_view(Win* w) {
    if (gtk_window_get_focus(GTK_WINDOW(w->window)) != GTK_WIDGET(w->view)) gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }

  void load_when_idle(const std::string& label) {
    auto* job = new std::pair<GtkBackend*, std::string>(this, label);
    idle_loads_.push_back(g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<std::pair<GtkBackend*, std::string>*>(p);
          std::erase(j->first->idle_loads_, g_source_get_id(g_main_current_source()));
          if (Win* w = j->first->find(j->second)) load_deferred(w);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::pair<GtkBackend*, std::string>*>(p); }));
  }

  static void load_deferred(Win* w) {
    if (!w->deferred_url) return;
    const std::string url = std::move(*w->deferred_url);
    w->deferred_url.reset();
    webkit_web_view_load_uri(w->view, url.c_str());
  }

  ShellResult<void> emit(std::optional<std::string> target, std::string_view event, const JsonValue& payload) override {
    std::string script;  // made for the first page that hears the event
    for (auto& [label, w] : windows_) {
      if (target && *target != label) continue;
      if (!w->listened.contains(event) && !w->listened.contains("*")) continue;
      const char* uri = webkit_web_view_get_uri(w->view);
      if (uri == nullptr || !is_app_url(uri)) continue;  // events are for the program's own pages only
      if (script.empty()) {
        std::string payload_text = payload.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
        // Both as JSON string literals, which are also valid script string literals (ASCII only).
        script = fmt::format("window.__TEMBREL__&&window.__TEMBREL__._dispatch({},{});",
                             JsonValue(std::string(event)).dump(-1, ' ', true, JsonValue::error_handler_t::replace),
                             JsonValue(payload_text).dump(-1, ' ', true, JsonValue::error_handler_t::replace));
      }
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return {};
  }

  void set_page_listening(std::string_view label, std::string_view event, bool listening) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return;
    if (listening) it->second->listened.emplace(event);
    else if (auto e = it->second->listened.find(event); e != it->second->listened.end()) it->second->listened.erase(e);
  }

  // --- tray ---
  ShellResult<void> create_tray(const TrayOptions& o) override {
    auto rec = std::make_unique<TrayRec>();
    rec->id = o.id;
    rec->tooltip = o.tooltip.empty() ? std::nullopt : std::optional<std::string>(o.tooltip);
    std::string indicator_id = fmt::format("{}-{}", context_ ? context_->identifier : "tembrel", o.id);
    std::string icon_name;
    std::string icon_dir;
    if (o.icon_png) {
      auto written = write_tray_icon(*o.icon_png, o.id);
      if (written) {
        icon_dir = written->first;
        icon_name = written->second;
      } else {
        log::warn(kLogTarget, "tray icon not written: {}", written.error().message);
      }
    }
    rec->indicator = icon_dir.empty()
                         ? app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                         : app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    if (rec->indicator == nullptr) return shell_error("the tray indicator cannot be created");
    if (rec->tooltip) app_indicator_set_title(rec->indicator, rec->tooltip->c_str());
    rec->menu = gtk_menu_new();
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(rec->menu), accel);
    for (const auto& e : o.menu) {
      auto item = std::make_unique<TrayItem>();
      item->entry = e;
      if (e.kind == MenuEntry::Kind::Separator) {
        item->widget = gtk_separator_menu_item_new();
      } else {
        item->widget = gtk_menu_item_new_with_label(e.text.c_str());
        gtk_widget_set_sensitive(item->widget, e.enabled);
        if (e.accelerator) add_accelerator(item->widget, accel, *e.accelerator);
        g_object_set_data_full(G_OBJECT(item->widget), "tembrel-tray", g_strdup(o.id.c_str()), g_free);
        g_object_set_data_full(G_OBJECT(item->widget), "tembrel-item", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(item->widget, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(rec->menu), item->widget);
      rec->items.push_back(std::move(item));
    }
    gtk_widget_show_all(rec->menu);
    app_indicator_set_menu(rec->indicator, GTK_MENU(rec->menu));
    app_indicator_set_status(rec->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_[o.id] = std::move(rec);
    return {};
  }

  bool has_tray(std::string_view id) const override { return trays_.contains(std::string(id)); }

  ShellResult<void> set_tray_tooltip(std::string_view id, std::optional<std::string> tooltip) override {
    TrayRec* t = find_tray(id);
    if (!t) return tray_not_found(id);
    // The indicator shows no tooltip; the text stays in the tray's state and names the indicator.
    t->tooltip = std::move(tooltip);
    app_indicator_set_title(t->indicator, t->tooltip ? t->tooltip->c_str() : "");
    return {};
  }
  ShellResult<std::optional<std::string>> tray_tooltip(std::string_view id) override {
    TrayRec* t = find_tray(id);
    if (!t) return tray_not_found(id);
    return t->tooltip;
  }
  ShellResult<void> set_tray_visible(std::string_view id, bool visible) override {
    TrayRec* t = find_tray(id);
    if (!t) return tray_not_found(id);
    t->visible = visible;
    app_indicator_set_status(t->indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  ShellResult<bool> tray_visible(std::string_view id) override {
    TrayRec* t = find_tray(id);
    if (!t) return tray_not_found(id);
    return t->visible;
  }
  ShellResult<void> set_menu_item_text(std::string_view tray, std::string_view item, std::string_view text) override {
    auto i = find_item(tray, item);
    if (!i) return std::unexpected(i.error());
    (*i)->entry.text = std::string(text);
    // The accelerator belongs to the item, not to its text: it stays.
    gtk_menu_item_set_label(GTK_MENU_ITEM((*i)->widget), (*i)->entry.text.c_str());
    return {};
  }
  ShellResult<void> set_menu_item_enabled(std::string_view tray, std::string_view item, bool enabled) override {
    auto i = find_item(tray, item);
    if (!i) return std::unexpected(i.error());
    (*i)->entry.enabled = enabled;
    gtk_widget_set_sensitive((*i)->widget, enabled);
    return {};
  }
  ShellResult<std::string> menu_item_text(std::string_view tray, std::string_view item) override {
    auto i = find_item(tray, item);
    if (!i) return std::unexpected(i.error());
    return (*i)->entry.text;
  }
  ShellResult<bool> menu_item_enabled(std::string_view tray, std::string_view item) override {
    auto i = find_item(tray, item);
    if (!i) return std::unexpected(i.error());
    return (*i)->entry.enabled;
  }

  std::shared_ptr<Notifier> default_notifier() override {
    return std::make_shared<GtkNotifier>(context_ ? context_->product_name : "Tembrel");
  }
  std::shared_ptr<UrlOpener> default_url_opener() override { return std::make_shared<DesktopUrlOpener>(); }
  std::shared_ptr<Autostart> default_autostart() override {
    return std::make_shared<XdgAutostart>(context_ ? context_->identifier : "io.tembrel.app",
                                          context_ ? context_->product_name : "Tembrel");
  }

  void show_error_dialog(std::string_view title, std::string_view message) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               std::string(message).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  // --- helpers for tests ---
  ShellResult<void> capture(std::string_view label, const std::string& path) {
    Win* w = find(label);
    if (!w) return not_found(label);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw || !gtk_widget_get_visible(w->window)) return shell_error("the window is not shown");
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

 private:
  static ShellError not_found_error(std::string_view label) { return ShellError{fmt::format("window '{}' not found", label)}; }
  static std::unexpected<ShellError> not_found(std::string_view label) { return std::unexpected(not_found_error(label)); }
  static std::unexpected<ShellError> tray_not_found(std::string_view id) {
    return std::unexpected(ShellError{fmt::format("tray '{}' not found", id)});
  }

  Win* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  TrayRec* find_tray(std::string_view id) {
    auto it = trays_.find(std::string(id));
    return it == trays_.end() ? nullptr : it->second.get();
  }
  ShellResult<TrayItem*> find_item(std::string_view tray, std::string_view item) {
    TrayRec* t = find_tray(tray);
    if (!t) return tray_not_found(tray);
    for (auto& i : t->items)
      if (i->entry.kind != MenuEntry::Kind::Separator && i->entry.id == item) return i.get();
    return shell_error(fmt::format("menu item '{}' not found", item));
  }

  static guint32 event_time() {
    guint32 t = gtk_get_current_event_time();
    return t == GDK_CURRENT_TIME ? static_cast<guint32>(g_get_monotonic_time() / 1000) : t;
  }

  // A live view to relate a new one to, or none for the first.
  WebKitWebView* related_view() const {
    for (const auto& label : order_)
      if (auto it = windows_.find(label); it != windows_.end() && it->second->view) return it->second->view;
    return nullptr;
  }

  static void set_window_background(GtkWidget* window, const Rgba& c) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.red, c.green, c.blue,
                                         c.alpha / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // The program's icon for every window, decoded once from the context's PNG.
  void load_window_icon() {
    if (window_icon_ || !context_ || !context_->default_window_icon) return;
    const auto& png = *context_->default_window_icon;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) window_icon_ = GDK_PIXBUF(g_object_ref(pb));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
      log::warn(kLogTarget, "window icon not decoded; windows keep the desktop's default icon");
    }
    g_object_unref(loader);
  }

  void setup_web_context() {
    if (web_context_) return;
    // The engine makes its folders with the umask's modes; they hold the pages' stored data and
    // caches, so they are made private first.
    for (const std::string* dir : {&options_.web_data_dir, &options_.web_cache_dir}) {
      if (dir->empty()) continue;
      const std::filesystem::path path(*dir);
      auto made = platform::make_private_dir(path.parent_path());  // the program's own folder
      if (made) made = platform::make_private_dir(path);
      if (!made) log::warn(kLogTarget, "the web view's folder {} is not private: {}", *dir, made.error().text);
    }
    if (!options_.web_data_dir.empty() && !options_.web_cache_dir.empty()) {
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory", options_.web_cache_dir.c_str(), nullptr);
      web_context_ = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
    } else {
      web_context_ = webkit_web_context_new();
    }
    // A handful of small local pages: no memory cache worth keeping.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &GtkBackend::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
  }

  void apply_geometry(Win* w) {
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

  void center(Win* w) {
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

  void start_drag(Win* w) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, event_time());
  }

  static void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accel) {
    // "CmdOrCtrl+Q": Ctrl here. A real accelerator of the item (not only a label beside its
    // text): the indicator exports it with the menu, so the tray host shows it too.
    std::string key = accel.substr(accel.rfind('+') + 1);
    guint keyval = gdk_keyval_from_name(key == "," ? "comma" : key.c_str());
    if (keyval == GDK_KEY_VoidSymbol) return;
    gtk_widget_add_accelerator(item, "activate", group, gdk_keyval_to_lower(keyval), GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  }

  ShellResult<std::pair<std::string, std::string>> write_tray_icon(const std::vector<std::uint8_t>& png, const std::string& id) {
    std::string dir = options_.scratch_dir;
    if (dir.empty()) {
      const char* rt = g_get_user_runtime_dir();
      dir = fmt::format("{}/{}-icons", rt ? rt : g_get_tmp_dir(), context_ ? context_->identifier : "tembrel");
    }
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return shell_error(fmt::format("cannot create {}", dir));
    std::string name = fmt::format("tray-{}", id);
    std::string path = fmt::format("{}/{}.png", dir, name);
    GError* err = nullptr;
    if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png.data()), static_cast<gssize>(png.size()), &err)) {
      std::string m = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return shell_error(m);
    }
    return std::pair{dir, name};
  }

  // --- signal handlers ---
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!is_app_url(uri) || self->context_ == nullptr || !self->context_->assets) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this program");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto served = serve_asset(*self->context_->assets, path ? path : "/");
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* bytes_vec = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(bytes_vec->data(), bytes_vec->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes_vec);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    GtkBackend* self = w->backend;
    std::string body;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      body = s ? s : "";
      g_free(s);
    }
    const char* uri = webkit_web_view_get_uri(w->view);
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answered = std::make_shared<bool>(false);
    PageMessage msg{w->label, uri != nullptr && is_app_url(uri), std::move(body),
                    [ctx, reply, answered](std::string text) {
                      if (*answered) return;
                      *answered = true;
                      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
                      webkit_script_message_reply_return_value(reply, v);
                      g_object_unref(v);
                      webkit_script_message_reply_unref(reply);
                      g_object_unref(ctx);
                    }};
    if (self->events_) self->events_->on_page_message(std::move(msg));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_url(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Another origin never gets a window of ours (nor, through it, the bridge).
    log::warn(kLogTarget, "refused navigation of window {} to {}", w->label, uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    if (event == WEBKIT_LOAD_COMMITTED) w->listened.clear();  // the new page listens anew
    if (event == WEBKIT_LOAD_STARTED) {
      if (w->quiet_load || !w->backend->events_) return;
      WindowEvent started(WindowEventKind::PageLoadStarted);
      w->backend->events_->on_window_event(w->label, started);
      return;
    }
    if (event == WEBKIT_LOAD_FINISHED) w->backend->release_freed_memory_later();
    if (event == WEBKIT_LOAD_FINISHED && !w->scripts_after_load.empty()) {
      auto scripts = std::move(w->scripts_after_load);
      w->scripts_after_load.clear();
      const bool quiet = std::exchange(w->quiet_load, false);
      for (const auto& script : scripts) run_script(w, script);
      if (quiet) return;
    }
    if (event != WEBKIT_LOAD_FINISHED || !w->backend->events_) return;
    WindowEvent ev(WindowEventKind::PageLoaded);
    w->backend->events_->on_window_event(w->label, ev);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    WindowEvent ev(WindowEventKind::CloseRequested);
    if (w->backend->events_) w->backend->events_->on_window_event(w->label, ev);
    return ev.close_prevented() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    GtkBackend* self = w->backend;
    std::string label = w->label;
    self->windows_.erase(label);
    std::erase(self->order_, label);
    if (self->events_) {
      WindowEvent ev(WindowEventKind::Destroyed);
      self->events_->on_window_event(label, ev);
    }
    g_object_unref(w->ucm);
    delete w;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    WindowEvent ev(WindowEventKind::Focused, true);
    if (w->backend->events_) w->backend->events_->on_window_event(w->label, ev);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    WindowEvent ev(WindowEventKind::Focused, false);
    if (w->backend->events_) w->backend->events_->on_window_event(w->label, ev);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* e, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    const bool minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    const bool changed = minimized != w->minimized;
    w->minimized = minimized;
    if (changed) on_visibility(widget, w);
    return FALSE;
  }

  static void on_visibility(GtkWidget*, gpointer w_ptr) {
    auto* w = static_cast<Win*>(w_ptr);
    WindowEvent ev(WindowEventKind::VisibilityChanged);
    if (w->backend->events_) w->backend->events_->on_window_event(w->label, ev);
  }

  static void on_menu_activate(GtkMenuItem* item, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    const char* tray = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tembrel-tray"));
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tembrel-item"));
    if (self->events_ && tray && id) self->events_->on_tray_menu(tray, id);
  }

  GtkShellOptions options_;
  std::thread::id main_id_;
  GMainLoop* loop_ = nullptr;
  std::mutex exit_mu_;
  std::optional<int> exit_code_;
  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* window_icon_ = nullptr;
  std::vector<guint> quit_sources_;
  guint release_source_ = 0;
  std::map<std::string, Win*> windows_;
  std::vector<std::string> order_;
  std::map<std::string, std::unique_ptr<TrayRec>> trays_;
  std::vector<guint> idle_loads_;
};

}  // namespace

bool display_available() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0' && gtk_init_check(nullptr, nullptr);
}

std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkShellOptions options) {
  // The X11 backend: the desktop services of the program are X11 ones.
  gdk_set_allowed_backends("x11");
  // WebKit's DMA-BUF renderer paints nothing on X servers without GPU buffers (virtual displays,
  // some drivers); the shared-memory path works everywhere. An explicit setting is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  return std::unique_ptr<Backend>(new GtkBackend(std::move(options)));
}

ShellResult<void> capture_window_png(Backend& backend, std::string_view label, const std::string& path) {
  auto* gtk_backend = dynamic_cast<GtkBackend*>(&backend);
  if (!gtk_backend) return shell_error("not a GTK shell");
  return gtk_backend->capture(label, path);
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tembrel::shell::gtk
