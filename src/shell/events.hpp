#pragma once
// The events the program sends to its pages, each name written once. Every emitter names its
// event from here; the interface declares the same list (ui/src/protocol.ts), and a test of the
// commands compares the two.
#include <array>
#include <string_view>

namespace tembrel::shell::events {

// The timer and the idle prompt.
inline constexpr std::string_view kTimerTick = "timer-tick";
inline constexpr std::string_view kTrackingStoppedByPolicy = "tracking-stopped-by-policy";
inline constexpr std::string_view kDayRollover = "day-rollover";
inline constexpr std::string_view kTimerIdleUpdate = "timer-idle-update";
inline constexpr std::string_view kTrackedTimeUnsaved = "tracked-time-unsaved";
inline constexpr std::string_view kTrackedTimeSaved = "tracked-time-saved";
inline constexpr std::string_view kIdleActive = "idle-active";

// Input sensing and screenshots.
inline constexpr std::string_view kActivityTick = "activity-tick";
inline constexpr std::string_view kScreenshotTaken = "screenshot-taken";
inline constexpr std::string_view kAccessibilityRequired = "accessibility-required";
inline constexpr std::string_view kAccessibilityGranted = "accessibility-granted";

// Sync and presence.
inline constexpr std::string_view kConnectivityChanged = "connectivity-changed";
inline constexpr std::string_view kSyncFailed = "sync-failed";
inline constexpr std::string_view kSyncRecovered = "sync-recovered";
inline constexpr std::string_view kSyncCompleted = "sync-completed";
inline constexpr std::string_view kPeriodLocked = "period-locked";
inline constexpr std::string_view kProjectAccessRevoked = "project-access-revoked";
inline constexpr std::string_view kTrackingPolicyRefused = "tracking-policy-refused";
inline constexpr std::string_view kTeamPresence = "team-presence";

// The member's account and data.
inline constexpr std::string_view kProjectsUpdated = "projects-updated";
inline constexpr std::string_view kSettingsUpdated = "settings-updated";
inline constexpr std::string_view kUserUpdated = "user-updated";
inline constexpr std::string_view kSessionExpired = "session-expired";
inline constexpr std::string_view kBrowserSignInUrl = "browser-sign-in-url";

// The application.
inline constexpr std::string_view kUpdateAvailable = "update-available";
inline constexpr std::string_view kUpdateProgress = "update-progress";
inline constexpr std::string_view kCloseRequestedWithUnsynced = "close-requested-with-unsynced";
inline constexpr std::string_view kHidToTray = "hid-to-tray";
inline constexpr std::string_view kReminderDue = "reminder-due";
inline constexpr std::string_view kListenerDied = "listener-died";
inline constexpr std::string_view kClientPrefsChanged = "client-prefs-changed";
inline constexpr std::string_view kCompactModeChanged = "compact-mode-changed";

// Every name above, once.
inline constexpr std::array kAll = {
    kTimerTick,
    kTrackingStoppedByPolicy,
    kDayRollover,
    kTimerIdleUpdate,
    kTrackedTimeUnsaved,
    kTrackedTimeSaved,
    kIdleActive,
    kActivityTick,
    kScreenshotTaken,
    kAccessibilityRequired,
    kAccessibilityGranted,
    kConnectivityChanged,
    kSyncFailed,
    kSyncRecovered,
    kSyncCompleted,
    kPeriodLocked,
    kProjectAccessRevoked,
    kTrackingPolicyRefused,
    kTeamPresence,
    kProjectsUpdated,
    kSettingsUpdated,
    kUserUpdated,
    kSessionExpired,
    kBrowserSignInUrl,
    kUpdateAvailable,
    kUpdateProgress,
    kCloseRequestedWithUnsynced,
    kHidToTray,
    kReminderDue,
    kListenerDied,
    kClientPrefsChanged,
    kCompactModeChanged,
};

}  // namespace tembrel::shell::events
