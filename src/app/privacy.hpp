#pragma once
// Consent to the privacy policy: the version this client presents, and what accepting and
// declining do. The consent lives in settings.json; the `privacy` window asks for it.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/folders.hpp"
#include "shell/app_handle.hpp"
#include "util/clock.hpp"

namespace tembrel::app::settings_manifest {
struct SettingsWrites;
}

namespace tembrel::app {

inline constexpr std::uint32_t PRIVACY_POLICY_VERSION = 1;

// Stores the consent (keeping every other setting), then shows the start window and closes the
// `privacy` window. A settings file that cannot be located, read or written is the failure,
// and then nothing else changes: the consent window stays for another try. `app` may be null
// (nothing to show).
std::expected<void, std::string> accept_privacy(const shell::AppHandle* app, settings_manifest::SettingsWrites& writes,
                                                const platform::Folders& folders, const util::Clock& clock);

// Logs the refusal and asks for the program's end with code 0; nothing is written.
void decline_privacy(const std::function<void(int)>& exit);

}  // namespace tembrel::app
