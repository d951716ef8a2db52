#include "app/settings_manifest/settings_manifest.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <span>
#include <cerrno>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/settings_manifest/prefs_json.hpp"
#include "platform/durable_file.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"
#include "util/result.hpp"

namespace tembrel::app::settings_manifest {
namespace fs = std::filesystem;
using platform::create_private_dirs;
using platform::FileError;
using platform::os_error_text;
using platform::read_whole_file;
using platform::replace_file_durably;
using util::is_valid_utf8;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::int64_t kStaleTempSeconds = 3600;

namespace json = util::json;
using Err = json::JsonError;

// Members missing from the file keep their defaults; members present must read as their type
// (null only where the member is optional).
template <class T>
std::expected<void, Err> read_member(const json::ObjectReader& o, std::string_view key, T& out) {
  const json::Json* v = o.find(key);
  if (!v) return {};
  out = TEMBREL_TRY(json::read_as<T>(*v));
  return {};
}

std::expected<void, Err> read_days(const json::ObjectReader& o, std::array<bool, 7>& days) {
  const json::Json* v = o.find("days");
  if (!v) return {};
  constexpr std::string_view kExpected = "an array of length 7";
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, kExpected));
  if (v->size() != days.size()) {
    Err e = json::invalid_length(v->size(), kExpected);
    e.at_value = v;
    return std::unexpected(std::move(e));
  }
  for (std::size_t i = 0; i < days.size(); ++i) days[i] = TEMBREL_TRY(json::read_bool((*v)[i]));
  return {};
}

constexpr std::array<std::string_view, 5> kReminderFields = {"enabled", "from_minutes", "to_minutes", "days",
                                                          "idle_threshold_minutes"};

// Opens one of the file's objects. Its own members may not repeat; members it skips may.
std::expected<json::ObjectReader, Err> open_known(const json::Document& doc, const json::Json& v,
                                                  std::string_view expected,
                                                  std::span<const std::string_view> members) {
  auto o = TEMBREL_TRY(json::ObjectReader::open(v, expected));
  if (auto repeated = doc.repeated(v, members)) return std::unexpected(std::move(*repeated));
  return o;
}

constexpr std::array<std::string_view, 9> kClientMembers = {
    "autostart_enabled", "privacy_accepted_version", "always_on_top", "notify_on_screenshot", "notify_sound",
    "notify_on_timer_toggle", "dock_icon_mode", "reminders", "compact_mode"};
constexpr std::array<std::string_view, 5> kManifestMembers = {"version", "active_profile_id", "active_user_remote_id",
                                                             "device_id", "client"};

constexpr std::array<std::pair<std::string_view, DockIconMode>, 3> kDockIconModes = {{
    {"dock_and_menu_bar", DockIconMode::dock_and_menu_bar},
    {"menu_bar_only", DockIconMode::menu_bar_only},
    {"dock_only", DockIconMode::dock_only},
}};

std::expected<ClientPrefs, Err> parse_client(const json::Document& doc, const json::Json& v) {
  auto o = TEMBREL_TRY(open_known(doc, v, "struct ClientPrefs", kClientMembers));
  ClientPrefs c;
  TEMBREL_TRY_VOID(read_member(o, "autostart_enabled", c.autostart_enabled));
  TEMBREL_TRY_VOID(read_member(o, "privacy_accepted_version", c.privacy_accepted_version));
  TEMBREL_TRY_VOID(read_member(o, "always_on_top", c.always_on_top));
  TEMBREL_TRY_VOID(read_member(o, "notify_on_screenshot", c.notify_on_screenshot));
  TEMBREL_TRY_VOID(read_member(o, "notify_sound", c.notify_sound));
  TEMBREL_TRY_VOID(read_member(o, "notify_on_timer_toggle", c.notify_on_timer_toggle));
  if (const json::Json* mode = o.find("dock_icon_mode"))
    c.dock_icon_mode = TEMBREL_TRY(read_dock_icon_mode(*mode));
  if (const json::Json* reminders = o.find("reminders")) {
    if (auto repeated = doc.repeated(*reminders, kReminderFields)) return std::unexpected(std::move(*repeated));
    c.reminders = TEMBREL_TRY(read_reminder_prefs(*reminders));
  }
  TEMBREL_TRY_VOID(read_member(o, "compact_mode", c.compact_mode));
  return c;
}

std::expected<SettingsManifest, Err> parse_manifest(const json::Document& doc) {
  const json::Json& root = doc.root();
  auto o = TEMBREL_TRY(open_known(doc, root, "struct SettingsManifest", kManifestMembers));
  SettingsManifest m;
  m.version = TEMBREL_TRY(o.required<std::uint32_t>("version"));
  TEMBREL_TRY_VOID(read_member(o, "active_profile_id", m.active_profile_id));
  TEMBREL_TRY_VOID(read_member(o, "active_user_remote_id", m.active_user_remote_id));
  TEMBREL_TRY_VOID(read_member(o, "device_id", m.device_id));
  if (const json::Json* client = o.find("client")) m.client = TEMBREL_TRY(parse_client(doc, *client));
  return m;
}

ojson to_json(const SettingsManifest& m) {
  auto opt_str = [](const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); };
  ojson root = ojson::object();
  root["version"] = m.version;
  root["active_profile_id"] = m.active_profile_id ? ojson(*m.active_profile_id) : ojson(nullptr);
  root["active_user_remote_id"] = opt_str(m.active_user_remote_id);
  root["device_id"] = opt_str(m.device_id);
  root["client"] = client_prefs_json(m.client);
  return root;
}

fs::path with_extension(const fs::path& p, const std::string& ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out;
}

fs::path quarantine_path(const fs::path& path) {
  return with_extension(path, path.extension().string() + ".corrupt");
}

// Removes "settings.*.tmp" files whose last change is an hour old or more.
void sweep_stale_temp_files(const fs::path& path, const util::Clock& clock) {
  fs::path dir = path.parent_path();
  std::string stem = path.stem().string();
  if (stem.empty()) return;
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  const auto now_ns = clock.now_utc().time_since_epoch().count();
  std::string prefix = stem + ".";
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    std::int64_t age_ns = now_ns - mtime_ns;
    if (age_ns < 0 || age_ns / 1'000'000'000 < kStaleTempSeconds) continue;
    ::unlink(it->path().c_str());
  }
}

std::expected<void, std::string> write_locked(SettingsWrites& writes, const fs::path& path,
                                              const SettingsManifest& manifest, const util::Clock& clock) {
  if (path.has_parent_path()) {
    if (auto d = create_private_dirs(path.parent_path()); !d) return std::unexpected(d.error().text);
  }
  std::string text = serialize_settings_manifest(manifest);
  auto n = writes.temp_counter.fetch_add(1);
  fs::path tmp = with_extension(path, fmt::format(".{}.{}.tmp", static_cast<long>(::getpid()), n));
  auto r = replace_file_durably(path, tmp, text, /*keep_tmp_on_write_error=*/true);
  sweep_stale_temp_files(path, clock);
  if (!r) return std::unexpected(r.error().text);
  return {};
}

}  // namespace

std::expected<DockIconMode, json::JsonError> read_dock_icon_mode(const json::Json& v) {
  return json::read_enum(v, kDockIconModes, "enum DockIconMode");
}

std::expected<ReminderPrefs, json::JsonError> read_reminder_prefs(const json::Json& v) {
  auto o = TEMBREL_TRY(json::ObjectReader::open_record(v, "struct ReminderPrefs", kReminderFields));
  ReminderPrefs r;
  TEMBREL_TRY_VOID(read_member(o, "enabled", r.enabled));
  TEMBREL_TRY_VOID(read_member(o, "from_minutes", r.from_minutes));
  TEMBREL_TRY_VOID(read_member(o, "to_minutes", r.to_minutes));
  TEMBREL_TRY_VOID(read_days(o, r.days));
  TEMBREL_TRY_VOID(read_member(o, "idle_threshold_minutes", r.idle_threshold_minutes));
  return r;
}

json::Json client_prefs_json(const ClientPrefs& c) {
  ojson days = ojson::array();
  for (bool d : c.reminders.days) days.push_back(d);
  ojson reminders = ojson::object();
  reminders["enabled"] = c.reminders.enabled;
  reminders["from_minutes"] = c.reminders.from_minutes;
  reminders["to_minutes"] = c.reminders.to_minutes;
  reminders["days"] = std::move(days);
  reminders["idle_threshold_minutes"] = c.reminders.idle_threshold_minutes;
  ojson client = ojson::object();
  client["autostart_enabled"] = c.autostart_enabled;
  client["privacy_accepted_version"] = c.privacy_accepted_version ? ojson(*c.privacy_accepted_version) : ojson(nullptr);
  client["always_on_top"] = c.always_on_top;
  client["notify_on_screenshot"] = c.notify_on_screenshot;
  client["notify_sound"] = c.notify_sound;
  client["notify_on_timer_toggle"] = c.notify_on_timer_toggle;
  client["dock_icon_mode"] = std::string(dock_icon_mode_name(c.dock_icon_mode));
  client["reminders"] = std::move(reminders);
  client["compact_mode"] = c.compact_mode;
  return client;
}

std::string_view dock_icon_mode_name(DockIconMode m) {
  for (const auto& [name, mode] : kDockIconModes)
    if (mode == m) return name;
  return kDockIconModes[0].first;
}

std::string serialize_settings_manifest(const SettingsManifest& m) {
  return to_json(m).dump(2, ' ', false, ojson::error_handler_t::replace);
}

std::expected<SettingsManifest, std::string> parse_settings_manifest(std::string_view text) {
  auto doc = TEMBREL_TRY(util::parse_strict_document(text));
  auto m = parse_manifest(doc);
  if (!m) return std::unexpected(util::strict_json_error(doc, std::move(m).error()));
  return *m;
}

std::expected<fs::path, std::string> settings_manifest_path(const platform::Folders& folders) {
  auto dir = TEMBREL_TRY(folders.app_data_dir());
  return dir / kFileName;
}

std::expected<SettingsManifest, std::string> read_settings_manifest(const fs::path& path) {
  auto read_text = [&]() -> std::expected<std::string, FileError> {
    auto bytes = read_whole_file(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return std::unexpected(FileError{0, "stream did not contain valid UTF-8"});
    return bytes;
  };
  auto first = read_text();
  if (!first) {
    if (first.error().os_error == ENOENT) return SettingsManifest{};
    return std::unexpected(first.error().text);
  }
  auto parsed = parse_settings_manifest(*first);
  if (!parsed) {
    std::string first_error = parsed.error();
    // A reader can catch the file while another process writes it; look once more.
    auto second = read_text();
    std::expected<SettingsManifest, std::string> reparsed = std::unexpected(std::string());
    if (second) reparsed = parse_settings_manifest(*second);
    if (second && reparsed) {
      log::warn(kLogTarget,
                "[settings] settings.json read back empty or partial ({}), but re-reading it parsed — keeping it",
                first_error);
      parsed = std::move(reparsed);
    } else {
      fs::path q = quarantine_path(path);
      const int renamed = ::rename(path.c_str(), q.c_str());
      const int rename_errno = errno;
      if (renamed == 0) {
        log::error(kLogTarget, "[settings] settings.json was unreadable ({}); moved to {} and reset to defaults",
                   first_error, q.string());
      } else {
        log::error(kLogTarget,
                   "[settings] settings.json is unreadable ({}); could not quarantine to {}: {} — resetting to defaults",
                   first_error, q.string(), os_error_text(rename_errno));
      }
      return SettingsManifest{};
    }
  }
  if (parsed->version == 0) parsed->version = 1;
  return *parsed;
}

std::expected<void, std::string> write_settings_manifest(SettingsWrites& writes, const fs::path& path,
                                                         const SettingsManifest& manifest, const util::Clock& clock) {
  std::lock_guard lock(writes.lock);
  return write_locked(writes, path, manifest, clock);
}

std::expected<void, std::string> update_settings_manifest(SettingsWrites& writes, const fs::path& path,
                                                          const std::function<void(SettingsManifest&)>& change,
                                                          const util::Clock& clock) {
  std::lock_guard lock(writes.lock);
  auto m = TEMBREL_TRY(read_settings_manifest(path));
  const SettingsManifest before = m;
  change(m);
  m.version = 1;
  // A change that changes nothing leaves an existing file alone: start-up records the active
  // profile on every run, and a durable rewrite costs a disk flush before the first window.
  std::error_code ec;
  if (m == before && fs::is_regular_file(path, ec)) return {};
  return write_locked(writes, path, m, clock);
}

std::expected<void, std::string> update_settings_manifest(SettingsWrites& writes, const platform::Folders& folders,
                                                          const std::function<void(SettingsManifest&)>& change,
                                                          const util::Clock& clock) {
  auto path = TEMBREL_TRY(settings_manifest_path(folders));
  return update_settings_manifest(writes, path, change, clock);
}

std::expected<std::string, std::string> ensure_device_id(SettingsWrites& writes, const platform::Folders& folders,
                                                         const util::Clock& clock) {
  std::string id;
  TEMBREL_TRY_VOID(update_settings_manifest(
      writes, folders,
      [&](SettingsManifest& m) {
        if (!m.device_id) m.device_id = util::new_uuid_v4();
        id = *m.device_id;
      },
      clock));
  return id;
}

std::expected<bool, std::string> is_privacy_accepted(const platform::Folders& folders) {
  auto path = TEMBREL_TRY(settings_manifest_path(folders));
  auto m = TEMBREL_TRY(read_settings_manifest(path));
  return m.client.privacy_accepted_version.value_or(0) != 0;
}

std::expected<ClientPrefs, std::string> load_client_prefs(const platform::Folders& folders) {
  auto path = TEMBREL_TRY(settings_manifest_path(folders));
  auto m = TEMBREL_TRY(read_settings_manifest(path));
  return m.client;
}

std::expected<void, std::string> save_active_profile(SettingsWrites& writes, const platform::Folders& folders,
                                                    const std::optional<db::models::User>& user,
                                                    const util::Clock& clock) {
  return update_settings_manifest(
      writes, folders,
      [&](SettingsManifest& m) {
        if (user) {
          m.active_profile_id = user->id;
          m.active_user_remote_id = user->remote_id;
        } else {
          m.active_profile_id.reset();
          m.active_user_remote_id.reset();
        }
      },
      clock);
}

}  // namespace tembrel::app::settings_manifest
