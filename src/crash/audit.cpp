#include "crash/audit.hpp"

#include "util/log.hpp"
#include "util/log_targets.hpp"

namespace tembrel::crash {

Event audit_crash_report_event(Event event) {
  if (log::level() <= log::Level::Info) {
    const std::string kind = event.exceptions.empty() ? std::string("message") : event.exceptions.front().type;
    log::info(log::kAuditTarget, "SENTRY_EVENT id={} level={} kind={}", hyphenated_id(event.event_id), level_word(event.level),
              kind);
  }
  return event;
}

}  // namespace tembrel::crash
