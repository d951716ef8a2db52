#pragma once
#include "crash/event.hpp"

namespace tembrel::crash {

// The before-send hook: writes "SENTRY_EVENT id=<uuid> level=<word> kind=<type or message>"
// to the "audit" target and returns the event unchanged.
Event audit_crash_report_event(Event event);

}  // namespace tembrel::crash
