#pragma once
// The audit trail: one INFO line under the target "audit" per decisive moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/audit.hpp"
#include "policy/policy.hpp"

namespace tembrel::timer {

enum class AuditSource { USER = 0, IDLE = 1, SLEEP = 2, BREAK = 3, SYSTEM = 4 };
std::string_view source_word(AuditSource s);  // "[USER]", ...

namespace audit_event {
inline constexpr std::string_view START_TRACKING = "START_TRACKING";
inline constexpr std::string_view STOP_TRACKING = "STOP_TRACKING";
inline constexpr std::string_view BREAK_START = "BREAK_START";
inline constexpr std::string_view BREAK_END = "BREAK_END";
inline constexpr std::string_view IDLE_WAKE = "IDLE_WAKE";
inline constexpr std::string_view DAY_ROLLOVER = "DAY_ROLLOVER";
inline constexpr std::string_view CHUNK_ROLLOVER = "CHUNK_ROLLOVER";
}  // namespace audit_event

enum class IdleAnswer { KEEP = 0, DISCARD = 1, STOP = 2 };
enum class PermissionState { granted = 0, denied = 1, needs_restart = 2 };

void audit_transition(std::string_view event, AuditSource source);
void audit_start_refused(policy::PolicyRefusalCode code);
void audit_policy_stopped(policy::PolicyRefusalCode code);
void audit_idle_detected(std::uint64_t threshold_secs, std::uint64_t idle_secs, std::string_view mode,
                         std::uint32_t active_seconds);
void audit_idle_answer(IdleAnswer answer, std::uint64_t idle_duration_secs, std::int64_t response_latency_secs);
void audit_sleep_detected(std::int64_t gap_secs);
void audit_permission_status(std::string_view kind, PermissionState state);
// Tracked time that never reached the service and is now given up (error level).
void audit_work_abandoned(std::int64_t slots, std::int64_t seconds);

// The crash-report client's before-send hook lives with that client; it is re-exported here so
// the audit trail's writers are found in one place.
using crash::audit_crash_report_event;

}  // namespace tembrel::timer
