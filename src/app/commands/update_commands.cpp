#include "app/commands/update_commands.hpp"

#include "app/update_checks.hpp"

namespace tembrel::app::commands {

Answer cmd_check_for_updates(const shell::AppHandle& app) {
  const std::string current = app.context().version;
  auto updater = obtain_updater(app);
  if (!updater) return reject(updater.error());
  auto found = (*updater)->check();
  if (!found) return reject(found.error().message);
  Json out = Json::object();
  out["currentVersion"] = current;
  out["updateAvailable"] = found->has_value();
  out["newVersion"] = *found ? Json((*found)->version) : Json(nullptr);
  return out;
}

}  // namespace tembrel::app::commands
