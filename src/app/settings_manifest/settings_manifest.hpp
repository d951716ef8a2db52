#pragma once
// settings.json: the installation's version, active profile, device id and client preferences.
// Read with a repair path for damaged content; replaced atomically and durably.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/user.hpp"
#include "platform/folders.hpp"
#include "util/clock.hpp"

namespace tembrel::app::settings_manifest {

inline constexpr std::string_view kLogTarget = "tembrel_lib::app::settings_manifest";

// The program's one settings lock, which every write and every read-change-write holds, and the
// count that names the writes' temporary files. Made at start-up; every writer is handed it.
struct SettingsWrites {
  std::mutex lock;
  std::atomic<std::uint64_t> temp_counter{0};
};

enum class DockIconMode { dock_and_menu_bar, menu_bar_only, dock_only };
std::string_view dock_icon_mode_name(DockIconMode m);

struct ReminderPrefs {
  bool enabled = false;
  std::uint16_t from_minutes = 540;
  std::uint16_t to_minutes = 1020;
  std::array<bool, 7> days{false, true, true, true, true, true, false};  // Sunday first
  std::uint32_t idle_threshold_minutes = 30;
  bool operator==(const ReminderPrefs&) const = default;
};

struct ClientPrefs {
  bool autostart_enabled = false;
  std::optional<std::uint32_t> privacy_accepted_version;
  bool always_on_top = false;
  bool notify_on_screenshot = true;
  bool notify_sound = true;
  bool notify_on_timer_toggle = true;
  DockIconMode dock_icon_mode = DockIconMode::dock_and_menu_bar;
  ReminderPrefs reminders;
  bool compact_mode = false;
  bool operator==(const ClientPrefs&) const = default;
};

struct SettingsManifest {
  std::uint32_t version = 1;
  std::optional<std::int64_t> active_profile_id;
  std::optional<std::string> active_user_remote_id;
  std::optional<std::string> device_id;
  ClientPrefs client;
  bool operator==(const SettingsManifest&) const = default;
};

// The file's text: two-space indentation, members in declaration order, no final newline.
std::string serialize_settings_manifest(const SettingsManifest& m);
// The strict reader; the error names the line and column of the first fault.
std::expected<SettingsManifest, std::string> parse_settings_manifest(std::string_view text);

std::expected<std::filesystem::path, std::string> settings_manifest_path(const platform::Folders& folders);
// Missing file: defaults. Unparsable twice: quarantined to settings.json.corrupt, defaults.
// Unreadable (I/O, not UTF-8): the error text.
std::expected<SettingsManifest, std::string> read_settings_manifest(const std::filesystem::path& path);
// Temporary file, flush, rename; then sweeps temporary files an hour old or more.
std::expected<void, std::string> write_settings_manifest(SettingsWrites& writes, const std::filesystem::path& path,
                                                         const SettingsManifest& manifest,
                                                         const util::Clock& clock);

// The one way to change the file: reads, lets `change` alter the members its caller owns, sets
// version 1 and writes, all under the settings lock, so that concurrent changes of different
// members never drop each other.
std::expected<void, std::string> update_settings_manifest(SettingsWrites& writes, const std::filesystem::path& path,
                                                          const std::function<void(SettingsManifest&)>& change,
                                                          const util::Clock& clock);
std::expected<void, std::string> update_settings_manifest(SettingsWrites& writes, const platform::Folders& folders,
                                                          const std::function<void(SettingsManifest&)>& change,
                                                          const util::Clock& clock);

// The installation's device id; the first call creates one and stores it (a locked update, so a
// concurrent change of another member is kept).
std::expected<std::string, std::string> ensure_device_id(SettingsWrites& writes, const platform::Folders& folders,
                                                         const util::Clock& clock);

std::expected<bool, std::string> is_privacy_accepted(const platform::Folders& folders);
std::expected<ClientPrefs, std::string> load_client_prefs(const platform::Folders& folders);
// Records the active profile (or none) in settings.json.
std::expected<void, std::string> save_active_profile(SettingsWrites& writes, const platform::Folders& folders,
                                                    const std::optional<db::models::User>& user,
                                                    const util::Clock& clock);

}  // namespace tembrel::app::settings_manifest
