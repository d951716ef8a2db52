#include "manifest/app_context.hpp"

#include "manifest/asset_table.hpp"
#include "manifest/window_definitions.hpp"
#include "tembrel/build_config.hpp"

namespace tembrel::manifest {

shell::WindowOptions main_window_options() {
  const auto& def = window_definition("main");
  return window_options(def, std::string(def.route));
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
