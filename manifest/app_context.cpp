#include "manifest/app_context.hpp"

#include "manifest/asset_table.hpp"
#include "tembrel/build_config.hpp"

namespace tembrel::manifest {

shell::WindowOptions main_window_options() {
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Tembrel";
  w.inner_size = {410, 580};
  w.min_inner_size = shell::LogicalSize{300, 300};
  w.max_inner_size = shell::LogicalSize{410, 580};
  w.visible = false;  // the start-up sequence shows it
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = true;
  w.centered = false;
  w.focused = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  return w;
}

shell::AppContext build_app_context() {
  shell::AppContext c;
  c.product_name = std::string(kProductName);
  c.version = build::kVersion;
  c.identifier = std::string(kIdentifier);
  c.description = std::string(kDescription);
  c.windows = {main_window_options()};
  c.permissions = window_permission_set();
  c.assets = embedded_assets();
  if (auto icon = c.assets->get("/playstore.png")) c.default_window_icon = std::move(*icon);
  c.updater.feed_url = build::kUpdateFeedUrl;
  c.updater.public_key = build::kUpdaterPublicKey;
  return c;
}

}  // namespace tembrel::manifest
