#include "manifest/window_definitions.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace tembrel::manifest {

using shell::LogicalSize;

namespace {
constexpr std::string_view kMain = "main";
}

// Windows the openers build are fixed-size and centred with the system frame unless a row says
// otherwise; `main` keeps its frame only until start-up removes it (the interface draws its own).
// The two forms a member types into at once (a note, an error report) are kept ready.
const std::array<WindowDefinition, kWindowCount> kWindowDefinitions = {{
    {.label = kMain, .route = "index.html", .title = "Tembrel", .size = {410, 580}, .check_label = "",
     .resizable = true, .centered = false, .visible = false, .min_size = LogicalSize{300, 300},
     .max_size = LogicalSize{410, 580}},
    {.label = "welcome", .route = "/welcome", .title = "Tembrel", .size = {380, 400},
     .check_label = "before welcome window"},
    {.label = "privacy", .route = "/privacy", .title = "Tembrel \u2014 Privacy Policy", .size = {560, 640},
     .check_label = "before privacy window"},
    {.label = "report", .route = "/report-error", .title = "Report an Error", .size = {540, 540},
     .check_label = "before report window", .parent = kMain, .standby = "/report-error?standby=1"},
    {.label = "notes", .route = "/notes?project_id={}", .title = "Add Work Notes", .size = {460, 330},
     .check_label = "before notes window", .parent = kMain, .standby = "/notes?standby=1"},
    {.label = "preferences", .route = "/preferences?os={}", .title = "Preferences", .size = {540, 530},
     .check_label = "before preferences window", .parent = kMain},
    {.label = "about", .route = "/about?version={}", .title = "About Tembrel", .size = {420, 560},
     .check_label = "before about window", .parent = kMain},
    {.label = "updates", .route = "/check-updates", .title = "Check for Updates", .size = {380, 420},
     .check_label = "before updates window", .parent = kMain},
    // Built hidden at start on a blank standby page; the idle prompt points it at
    // "/idle?idle_secs={}&reason={}" and shows it above everything, on every workspace.
    {.label = "idle", .route = "/idle?idle_secs={}&reason={}", .title = "Tembrel", .size = {360, 470},
     .check_label = "before idle window", .decorations = false, .visible = false, .takes_focus = false, .always_on_top = true,
     .visible_on_all_workspaces = true, .background = shell::Rgba{248, 251, 255, 255}},
}};

const WindowDefinition* find_window_definition(std::string_view label) {
  for (const auto& d : kWindowDefinitions)
    if (d.label == label) return &d;
  return nullptr;
}

const WindowDefinition& window_definition(std::string_view label) {
  if (const auto* d = find_window_definition(label)) return *d;
  fmt::print(stderr, "no window definition for '{}'\n", label);
  std::abort();
}

std::string window_route(const WindowDefinition& def, std::initializer_list<std::string_view> values) {
  std::string route;
  std::string_view rest = def.route;
  auto value = values.begin();
  // Values are inserted as given: a project id with "{}" in it must not be read as a placeholder.
  for (auto at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
    route += rest.substr(0, at);
    if (value != values.end()) route += *value++;
    rest.remove_prefix(at + 2);
  }
  route += rest;
  return route;
}

shell::WindowOptions window_options(const WindowDefinition& def, std::string url) {
  shell::WindowOptions o;
  o.label = std::string(def.label);
  o.url = std::move(url);
  o.title = std::string(def.title);
  o.inner_size = def.size;
  o.min_inner_size = def.min_size;
  o.max_inner_size = def.max_size;
  o.visible = def.visible;
  o.resizable = def.resizable;
  o.decorations = def.decorations;
  o.centered = def.centered;
  o.focused = def.takes_focus;
  o.always_on_top = def.always_on_top;
  o.visible_on_all_workspaces = def.visible_on_all_workspaces;
  o.background_color = def.background;
  if (def.parent) o.parent = std::string(*def.parent);
  return o;
}

}  // namespace tembrel::manifest
