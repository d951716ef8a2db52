#include <initializer_list>

#include "manifest/app_context.hpp"
#include "manifest/window_definitions.hpp"

namespace tembrel::manifest {

namespace {
// Operations granted to the program's windows, per module of the shell and its plug-ins. Any
// operation not listed (resizing, hiding or moving a window, the logging plug-in, ...) is refused.
constexpr std::initializer_list<const char*> kGranted = {
    // application information
    "app:name", "app:version", "app:identifier", "app:bundle_type", "app:supports_multiple_windows",
    "app:shell_version", "app:register_listener", "app:remove_listener",
    // start at login
    "autostart:enable", "autostart:disable", "autostart:is_enabled",
    // events
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // menus
    "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at", "menu:items",
    "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu", "menu:set_as_window_menu",
    "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled", "menu:set_accelerator",
    "menu:set_as_windows_menu", "menu:set_as_help_menu", "menu:is_checked", "menu:set_checked", "menu:set_icon",
    // notifications
    "notification:is_permission_granted", "notification:request_permission", "notification:permission_state",
    "notification:notify", "notification:show", "notification:batch", "notification:cancel",
    "notification:get_pending", "notification:get_active", "notification:remove_active",
    "notification:register_action_types", "notification:register_listener", "notification:check_permissions",
    "notification:create_channel", "notification:delete_channel", "notification:list_channels",
    // URL opener (addresses further limited by the scope)
    "opener:open_url", "opener:reveal_item_in_dir",
    // paths
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
    "path:basename", "path:is_absolute",
    // resources
    "resources:close",
    // tray
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_menu", "tray:set_tooltip",
    "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path", "tray:set_icon_as_template",
    "tray:set_show_menu_on_left_click", "tray:set_menu_on_left_click",
    // updater
    "updater:check", "updater:download", "updater:download_and_install", "updater:install",
    // web views
    "webview:get_all_webviews", "webview:position", "webview:size", "webview:toggle_devtools",
    // windows: read-only queries (the last two answer only on mobile platforms), the maximise
    // toggle, and the four the interface's title bar uses
    "window:get_all_windows", "window:scale_factor", "window:inner_position", "window:outer_position",
    "window:inner_size", "window:outer_size", "window:current_monitor", "window:primary_monitor",
    "window:monitor_from_point", "window:available_monitors", "window:cursor_position", "window:theme",
    "window:title", "window:is_always_on_top", "window:is_closable", "window:is_decorated", "window:is_enabled",
    "window:is_focused", "window:is_fullscreen", "window:is_maximizable", "window:is_maximized",
    "window:is_minimizable", "window:is_minimized", "window:is_resizable", "window:is_visible",
    "window:activity_name", "window:scene_identifier", "window:toggle_maximize", "window:close", "window:minimize",
    "window:set_focus", "window:start_dragging",
};
}  // namespace

shell::PermissionSet window_permission_set() {
  shell::PermissionSet set;
  // Every window of the program, and no other label.
  for (const auto& def : kWindowDefinitions) set.windows.emplace_back(def.label);
  for (const char* op : kGranted) set.operations.emplace(op);
  set.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

}  // namespace tembrel::manifest
