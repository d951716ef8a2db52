#include "db/models/tracking_settings.hpp"

namespace tembrel::db::models {

std::string_view stored_word(KeepIdleMode m) {
  switch (m) {
    case KeepIdleMode::ALWAYS:
      return "ALWAYS";
    case KeepIdleMode::NEVER:
      return "NEVER";
    case KeepIdleMode::PROMPT:
      break;
  }
  return "PROMPT";
}

std::string_view stored_word(AllowedApps a) {
  switch (a) {
    case AllowedApps::DESKTOP_ONLY:
      return "DESKTOP_ONLY";
    case AllowedApps::MOBILE_ONLY:
      return "MOBILE_ONLY";
    case AllowedApps::ALL:
      break;
  }
  return "ALL";
}

std::string_view audit_word(KeepIdleMode m) {
  switch (m) {
    case KeepIdleMode::ALWAYS:
      return "Always";
    case KeepIdleMode::NEVER:
      return "Never";
    case KeepIdleMode::PROMPT:
      break;
  }
  return "Prompt";
}

std::string_view audit_word(AllowedApps a) {
  switch (a) {
    case AllowedApps::DESKTOP_ONLY:
      return "DesktopOnly";
    case AllowedApps::MOBILE_ONLY:
      return "MobileOnly";
    case AllowedApps::ALL:
      break;
  }
  return "All";
}

AllowedApps allowed_apps_from_word(std::string_view w) {
  if (w == "DESKTOP_ONLY") return AllowedApps::DESKTOP_ONLY;
  if (w == "MOBILE_ONLY") return AllowedApps::MOBILE_ONLY;
  return AllowedApps::ALL;
}

TrackingSettings default_tracking_settings() { return TrackingSettings{}; }

}  // namespace tembrel::db::models
