#include "timer/audit.hpp"

#include "timer/log_targets.hpp"
#include "util/log.hpp"

namespace tembrel::timer {
namespace {
bool info_enabled() { return log::level() <= log::Level::Info; }
}  // namespace

std::string_view source_word(AuditSource s) {
  switch (s) {
    case AuditSource::USER: return "[USER]";
    case AuditSource::IDLE: return "[IDLE]";
    case AuditSource::SLEEP: return "[SLEEP]";
    case AuditSource::BREAK: return "[BREAK]";
    case AuditSource::SYSTEM: return "[SYSTEM]";
  }
  return "[SYSTEM]";
}

void audit_transition(std::string_view event, AuditSource source) {
  if (info_enabled()) log::info(kAuditTarget, "{} by {}", event, source_word(source));
}

void audit_start_refused(policy::PolicyRefusalCode code) {
  if (info_enabled()) log::info(kAuditTarget, "START_REFUSED reason={}", policy::code_name(code));
}

void audit_policy_stopped(policy::PolicyRefusalCode code) {
  if (info_enabled()) log::info(kAuditTarget, "POLICY_STOPPED_TRACKING reason={}", policy::code_name(code));
}

void audit_idle_detected(std::uint64_t threshold_secs, std::uint64_t idle_secs, std::string_view mode,
                         std::uint32_t active_seconds) {
  if (info_enabled())
    log::info(kAuditTarget, "IDLE_DETECTED threshold={}s idle={}s mode={} active_seconds={}", threshold_secs,
              idle_secs, mode, active_seconds);
}

void audit_idle_answer(IdleAnswer answer, std::uint64_t idle_duration_secs, std::int64_t response_latency_secs) {
  static constexpr std::string_view kWords[] = {"KEEP", "DISCARD", "STOP"};
  if (info_enabled())
    log::info(kAuditTarget, "IDLE_ANSWER decision={} idle_duration={}s response_latency={}s",
              kWords[static_cast<int>(answer)], idle_duration_secs,
              response_latency_secs < 0 ? 0 : response_latency_secs);
}

void audit_sleep_detected(std::int64_t gap_secs) {
  if (info_enabled()) log::info(kAuditTarget, "SLEEP_DETECTED gap={}s by {}", gap_secs < 0 ? 0 : gap_secs, "[SLEEP]");
}

void audit_permission_status(std::string_view kind, PermissionState state) {
  static constexpr std::string_view kWords[] = {"granted", "denied", "needs_restart"};
  if (info_enabled()) log::info(kAuditTarget, "{}_STATUS {}", kind, kWords[static_cast<int>(state)]);
}

void audit_work_abandoned(std::int64_t slots, std::int64_t seconds) {
  log::error(kAuditTarget, "WORK_ABANDONED slots={} seconds={}", slots, seconds);
}

}  // namespace tembrel::timer
