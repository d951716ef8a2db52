#include "timer/audit.hpp"

#include <gtest/gtest.h>

#include "timer/tick_payload.hpp"
#include "util/log.hpp"

namespace tembrel::timer {
namespace {

TEST(Audit, RecordForms) {
  log::LogCapture logs;
  audit_transition(audit_event::STOP_TRACKING, AuditSource::BREAK);
  audit_start_refused(policy::PolicyRefusalCode::WEEKDAY_LOCKED);
  audit_policy_stopped(policy::PolicyRefusalCode::DAILY_LIMIT_REACHED);
  audit_idle_answer(IdleAnswer::KEEP, 420, 12);
  audit_idle_answer(IdleAnswer::STOP, 10, -3);
  audit_idle_detected(300, 301, "PROMPT", 7);
  audit_sleep_detected(-5);
  audit_permission_status("ACCESSIBILITY", PermissionState::needs_restart);
  crash::Event message;
  message.event_id = "0c1f8d2e5b0a4c1e9f6e3a2b1c0d9e8f";
  message.level = crash::Level::Warning;
  const auto sent = audit_crash_report_event(message);
  EXPECT_EQ(sent.event_id, message.event_id);  // passed on unchanged
  crash::Event failure = message;
  failure.level = crash::Level::Error;
  failure.exceptions.push_back({"std::bad_alloc", "out of memory"});
  failure.exceptions.push_back({"other", ""});
  (void)audit_crash_report_event(failure);
  EXPECT_EQ(logs.messages("audit"),
            (std::vector<std::string>{
                "STOP_TRACKING by [BREAK]",
                "START_REFUSED reason=WEEKDAY_LOCKED",
                "POLICY_STOPPED_TRACKING reason=DAILY_LIMIT_REACHED",
                "IDLE_ANSWER decision=KEEP idle_duration=420s response_latency=12s",
                "IDLE_ANSWER decision=STOP idle_duration=10s response_latency=0s",
                "IDLE_DETECTED threshold=300s idle=301s mode=PROMPT active_seconds=7",
                "SLEEP_DETECTED gap=0s by [SLEEP]",
                "ACCESSIBILITY_STATUS needs_restart",
                "SENTRY_EVENT id=0c1f8d2e-5b0a-4c1e-9f6e-3a2b1c0d9e8f level=warning kind=message",
                "SENTRY_EVENT id=0c1f8d2e-5b0a-4c1e-9f6e-3a2b1c0d9e8f level=error kind=std::bad_alloc",
            }));
}

TEST(Audit, NothingWhenInfoIsOff) {
  log::LogCapture logs;
  log::set_level(log::Level::Warn);
  audit_transition(audit_event::START_TRACKING, AuditSource::USER);
  log::set_level(log::Level::Info);
  EXPECT_TRUE(logs.messages("audit").empty());
}

TEST(TimerTick, PayloadShape) {
  EXPECT_EQ(TimerTickPayload({5, true, "p-1", false, 0}).to_json().dump(),
            R"({"total_secs":5,"is_running":true,"project_id":"p-1","on_break":false,"break_secs":0})");
  EXPECT_EQ(TimerTickPayload({0, false, std::nullopt, true, 3600}).to_json().dump(),
            R"({"total_secs":0,"is_running":false,"project_id":null,"on_break":true,"break_secs":3600})");
}

}  // namespace
}  // namespace tembrel::timer
