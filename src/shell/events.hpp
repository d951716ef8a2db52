#pragma once
// The events the program sends to its pages, each declared once, in the one list below: the
// constant its emitters name it by, its name, and its payload's type as the interface reads it (a
// TypeScript type over the interface's records, ui/src/records.ts). The interface's declarations
// of the events (ui/src/generated/protocol.ts) are written from this list by the build.
#include <array>
#include <string_view>

namespace tembrel::shell::events {

// EVENT(constant, name, payload type)
#define TEMBREL_EVENTS(EVENT)                                                                 \
  /* The timer and the idle prompt. */                                                        \
  EVENT(kTimerTick, "timer-tick", "TimerTick")                                                \
  /* A policy code such as "DAILY_LIMIT_REACHED". */                                          \
  EVENT(kTrackingStoppedByPolicy, "tracking-stopped-by-policy", "string")                     \
  EVENT(kDayRollover, "day-rollover", "null")                                                 \
  EVENT(kTimerIdleUpdate, "timer-idle-update", "IdleUpdate")                                  \
  EVENT(kTrackedTimeUnsaved, "tracked-time-unsaved", "{ message: string }")                   \
  EVENT(kTrackedTimeSaved, "tracked-time-saved", "null")                                      \
  EVENT(kIdleActive, "idle-active", "boolean")                                                \
                                                                                              \
  /* Input sensing and screenshots; the screenshot's payload is its file's path. */           \
  EVENT(kActivityTick, "activity-tick", "ActivityTick")                                       \
  EVENT(kScreenshotTaken, "screenshot-taken", "string")                                       \
  EVENT(kAccessibilityRequired, "accessibility-required", "null")                             \
  EVENT(kAccessibilityGranted, "accessibility-granted", "null")                               \
                                                                                              \
  /* Sync and presence. A failure carries the failed cycles in a row, a completion its time   \
     (RFC 3339). */                                                                           \
  EVENT(kConnectivityChanged, "connectivity-changed", "boolean")                              \
  EVENT(kSyncFailed, "sync-failed", "number")                                                 \
  EVENT(kSyncRecovered, "sync-recovered", "null")                                             \
  EVENT(kSyncCompleted, "sync-completed", "string")                                           \
  EVENT(kPeriodLocked, "period-locked", "null")                                               \
  EVENT(kProjectAccessRevoked, "project-access-revoked", "null")                              \
  EVENT(kTrackingPolicyRefused, "tracking-policy-refused", "{ reason: string }")              \
  EVENT(kTeamPresence, "team-presence", "MemberPresence[]")                                   \
                                                                                              \
  /* The member's account and data. */                                                        \
  EVENT(kProjectsUpdated, "projects-updated", "null")                                         \
  EVENT(kSettingsUpdated, "settings-updated", "null")                                         \
  EVENT(kUserUpdated, "user-updated", "null")                                                 \
  EVENT(kSessionExpired, "session-expired", "null")                                           \
  EVENT(kKeyringStateChanged, "keyring-state-changed", "KeyringStatus")                       \
  EVENT(kBrowserSignInUrl, "browser-sign-in-url", "{ url: string }")                          \
                                                                                              \
  /* The application; an update's availability carries the version found. */                  \
  EVENT(kUpdateAvailable, "update-available", "string")                                       \
  EVENT(kUpdateProgress, "update-progress", "UpdateProgress")                                 \
  EVENT(kCloseRequestedWithUnsynced, "close-requested-with-unsynced", "CloseRequest")         \
  EVENT(kHidToTray, "hid-to-tray", "null")                                                    \
  EVENT(kReminderDue, "reminder-due", "null")                                                 \
  EVENT(kListenerDied, "listener-died", "null")                                               \
  EVENT(kClientPrefsChanged, "client-prefs-changed", "null")                                  \
  EVENT(kCompactModeChanged, "compact-mode-changed", "boolean")

#define TEMBREL_EVENT_CONSTANT(constant, name, payload) inline constexpr std::string_view constant = name;
TEMBREL_EVENTS(TEMBREL_EVENT_CONSTANT)
#undef TEMBREL_EVENT_CONSTANT

struct Event {
  std::string_view name;
  std::string_view payload;  // its type, as the interface reads it
};

// Every event above, once, in its order.
#define TEMBREL_EVENT_ENTRY(constant, name, payload) Event{name, payload},
inline constexpr std::array kAll = {TEMBREL_EVENTS(TEMBREL_EVENT_ENTRY)};
#undef TEMBREL_EVENT_ENTRY
#undef TEMBREL_EVENTS

}  // namespace tembrel::shell::events
