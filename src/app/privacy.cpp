#include "app/privacy.hpp"

#include "app/log_targets.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/windows.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::app {

std::expected<void, std::string> accept_privacy(const shell::AppHandle* app, settings_manifest::SettingsWrites& writes,
                                                const platform::Folders& folders, const util::Clock& clock) {
  // One read-modify-write under the settings lock, so a preference stored by another command
  // meanwhile is not lost.
  TEMBREL_TRY_VOID(settings_manifest::update_settings_manifest(
      writes, folders,
      [](settings_manifest::SettingsManifest& m) {
        m.version = 1;
        m.client.privacy_accepted_version = PRIVACY_POLICY_VERSION;
      },
      clock));
  log::info(kPrivacyTarget, "[privacy] consent accepted (policy v{})", PRIVACY_POLICY_VERSION);
  if (!app) return {};
  show_start_window(*app);
  // The consent is on disk already, so the close handler lets this close pass.
  if (auto privacy = app->get_window("privacy")) (void)privacy->close();
  return {};
}

void decline_privacy(const std::function<void(int)>& exit) {
  log::info(kPrivacyTarget, "[privacy] consent declined \u2014 exiting");
  if (exit) exit(0);
}

}  // namespace tembrel::app
