#pragma once
// Every window of the program in one table: its label, the address of its screen, title, size
// and the flags it is built with. `main` is created by the shell at start; the others are built
// by their openers from the same rows, so the interface's routes and the openers never disagree.
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.hpp"

namespace tembrel::manifest {

struct WindowDefinition {
  std::string_view label;
  // The page: "index.html" or a route; "{}" marks the value the opener fills in unchanged
  // (a project id, the version, the platform name).
  std::string_view route;
  std::string_view title;
  shell::LogicalSize size;
  // Names the moment in the interface-resource check that precedes the build; empty for `main`,
  // which the shell creates itself.
  std::string_view check_label;
  bool resizable = false;
  bool centered = true;
  bool decorations = true;
  bool visible = true;  // shown as soon as it is built
  bool takes_focus = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  std::optional<shell::LogicalSize> min_size = std::nullopt;
  std::optional<shell::LogicalSize> max_size = std::nullopt;
  std::optional<shell::Rgba> background = std::nullopt;
  // The window it belongs to: the windows the member opens stay above `main`, also when that
  // one is kept on top.
  std::optional<std::string_view> parent = std::nullopt;
  // A window kept ready: built hidden at start on this page, which shows nothing, and parked
  // there again when it is closed, so it comes up at once with its page loaded. Empty: built
  // when it is first opened and destroyed when closed.
  std::string_view standby = {};
};

inline constexpr std::size_t kWindowCount = 9;
extern const std::array<WindowDefinition, kWindowCount> kWindowDefinitions;

// The row of `label`; aborts for a label that is not in the table (a programming error).
const WindowDefinition& window_definition(std::string_view label);
// The row of `label`, or none for a window the table does not know.
const WindowDefinition* find_window_definition(std::string_view label);

// The route with its placeholders filled in order by `values`, unchanged (no escaping).
std::string window_route(const WindowDefinition& def, std::initializer_list<std::string_view> values = {});

// Build options for a row, at `url` (the route, filled in).
shell::WindowOptions window_options(const WindowDefinition& def, std::string url);

// The address the platform name fills into the preferences route.
inline constexpr std::string_view kPreferencesOs = "other";
// The idle window's address while it waits hidden for the first prompt.
inline constexpr std::string_view kIdleStandbyRoute = "/idle?standby=1";

}  // namespace tembrel::manifest
