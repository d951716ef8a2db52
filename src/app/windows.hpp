#pragma once
// The windows the application shell opens itself, the start window (`main` when signed in, else
// `welcome`) and the window side of the client preferences.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/settings_manifest/settings_manifest.hpp"
#include "manifest/window_definitions.hpp"
#include "timer/timer_handle.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::crash {
class Client;
}
namespace tembrel::timer {
class TimerUi;
}

namespace tembrel::app {

// Whether the start window is on screen: visible and not minimized (a failed minimized query
// counts as on screen, a failed visible query as not).
bool is_start_window_visible(const shell::AppHandle& app);

// `main` when signed in, else `welcome` (built on first use), brought forward and unminimised;
// the other one is hidden. Never fails: a refused build of `welcome` is logged.
void show_start_window(const shell::AppHandle& app);
void hide_start_window(const shell::AppHandle& app);
void show_start_window_and_relabel(const shell::AppHandle& app);

// The steps every auxiliary window opens by: an open window is shown and focused (one parked on
// its standby page is sent to `route` first); a missing one is announced under `log_target`,
// preceded by the interface-resource check, built from its row at `route` and focused. A refused
// build ends with the shell's text.
std::expected<void, std::string> open_auxiliary_window(const shell::AppHandle& app,
                                                       const manifest::WindowDefinition& def, std::string route,
                                                       std::string_view log_target);

// Builds the windows kept ready (a row with a standby page) hidden on that page, each announced
// and checked as any build; one that cannot be built is logged and built when first opened.
void prebuild_ready_windows(const shell::AppHandle& app);
// Closing a window kept ready hides it and parks it on its standby page (what was typed is gone,
// as with a closed window) instead of destroying it; true when `w` is one.
bool park_on_close(const shell::Window& w);

std::expected<void, std::string> open_privacy_window(const shell::AppHandle& app);
std::expected<void, std::string> open_report_window(const shell::AppHandle& app);
std::expected<void, std::string> open_notes_window(const shell::AppHandle& app, std::string_view project_id);
std::expected<void, std::string> open_preferences_window(const shell::AppHandle& app);
std::expected<void, std::string> open_updates_window(const shell::AppHandle& app);
std::expected<void, std::string> open_about_window(const shell::AppHandle& app);

// Builds `idle` hidden at `route`, preceded by the interface-resource check; the shell's text
// when it cannot. Its page loads are told to the timer through the window-event handler.
std::expected<void, std::string> build_idle_window(const shell::AppHandle& app, const std::string& route);
// Builds `idle` hidden for later use unless it exists.
void prebuild_idle_window(const shell::AppHandle& app, const timer::IdleWindowLoadState& load_state);
// Gives `main` back its input and its always-on-top setting after the idle prompt.
void restore_main_after_idle(const shell::AppHandle& app);
// The timer's window chores as the program carries them out: the two above for the idle window,
// warnings to `crash_reports`.
std::shared_ptr<timer::TimerUi> program_timer_ui(const shell::AppHandle& app,
                                                 std::shared_ptr<crash::Client> crash_reports);

// Compact (320 x 132, fixed, on top) or normal geometry for `main`; emits "compact-mode-changed".
std::expected<void, std::string> apply_compact_mode(const shell::AppHandle& app, bool compact);

}  // namespace tembrel::app
