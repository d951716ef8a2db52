#include "shell/gtk/main_loop.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "shell/gtk/gtk_shell.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {

namespace {

// Xlib's I/O error handler takes no context: the link of the loop that watches the display rides
// on the display.
constexpr const char* kDisplayLinkKey = "tembrel-backend-link";

void set_display_link(const BackendLink* link) {
  if (GdkDisplay* d = gdk_display_get_default())
    g_object_set_data(G_OBJECT(d), kDisplayLinkKey, const_cast<BackendLink*>(link));
}

const BackendLink* display_link() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? static_cast<const BackendLink*>(g_object_get_data(G_OBJECT(d), kDisplayLinkKey)) : nullptr;
}

// Xlib calls this when the connection to the X server breaks; the process must not go back
// into the toolkit afterwards, so the quit runs here and the process ends with 0.
int quit_on_display_lost(Display*) {
  if (const BackendLink* link = display_link(); link && link->events)
    link->events->on_system_quit("the X server connection was lost", true);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

MainLoop::MainLoop(const BackendLink& link) : link_(link), main_id_(std::this_thread::get_id()) {
  loop_ = g_main_loop_new(nullptr, FALSE);
}

MainLoop::~MainLoop() {
  for (guint id : quit_sources_) g_source_remove(id);
  if (stall_source_) g_source_remove(stall_source_);
  if (release_source_) g_source_remove(release_source_);
  if (display_link() == &link_) set_display_link(nullptr);
  if (loop_) g_main_loop_unref(loop_);
}

void MainLoop::post(std::function<void()> fn) {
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

int MainLoop::run(std::function<void()> on_ready) {
  watch_session_end();
  measure_stalls();
  if (on_ready) post(std::move(on_ready));
  release_freed_memory_later();
  if (!exit_code_) g_main_loop_run(loop_);
  return exit_code_.value_or(0);
}

void MainLoop::request_exit(int code) {
  {
    std::lock_guard lock(exit_mu_);
    if (!exit_code_) exit_code_ = code;
  }
  g_main_loop_quit(loop_);  // thread-safe; a loop not yet running sees exit_code_ first
}

// A figure for the tests and the start figures, never a rule: how long the main thread went
// without turning its loop (the set-up included). Each new longest gap is written to standard
// error at once, so the figure survives whatever way the program ends.
void MainLoop::measure_stalls() {
  if (!std::getenv("TEMBREL_MAIN_STALL_REPORT")) return;
  constexpr guint kTurnMs = 20;
  last_turn_us_ = g_get_monotonic_time();
  stall_source_ = g_timeout_add(kTurnMs, [](gpointer data) -> gboolean {
    auto* self = static_cast<MainLoop*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 gap = now - self->last_turn_us_ - gint64{kTurnMs} * 1000;
    self->last_turn_us_ = now;
    if (gap > self->longest_stall_us_) {
      self->longest_stall_us_ = gap;
      std::fprintf(stderr, "[shell] main-thread longest stall so far: %lld ms\n", static_cast<long long>(gap / 1000));
    }
    return G_SOURCE_CONTINUE;
  }, this);
}

// Start-up (store, actors) and every page load allocate and free a good deal on many threads;
// glibc keeps those freed pages inside its heaps. A few seconds after the last of them they go
// back to the system, so a program that then sits in the tray does not hold them for nothing.
void MainLoop::release_freed_memory_later() {
  constexpr guint kSettleSeconds = 5;
  if (release_source_) g_source_remove(release_source_);
  release_source_ = g_timeout_add_seconds(kSettleSeconds, [](gpointer self) -> gboolean {
    static_cast<MainLoop*>(self)->release_source_ = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, this);
}

// The session's end reaches the program as a signal (logout, shutdown, a terminal closed) or as
// the loss of the X server. Both take the program's quit path instead of ending it mid-write.
void MainLoop::watch_session_end() {
  struct QuitSignal {
    int number;
    const char* name;
  };
  static const QuitSignal signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& s : signals) {
    auto* data = new std::pair<MainLoop*, const char*>(this, s.name);
    quit_sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, s.number,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<std::pair<MainLoop*, const char*>*>(p);
          if (d->first->link_.events) d->first->link_.events->on_system_quit(d->second, false);
          return G_SOURCE_CONTINUE;
        },
        data, [](gpointer p) { delete static_cast<std::pair<MainLoop*, const char*>*>(p); }));
  }
  set_display_link(&link_);
  XSetIOErrorHandler(&quit_on_display_lost);
}

}  // namespace tembrel::shell::gtk
