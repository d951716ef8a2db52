#include "timer/tick_payload.hpp"

namespace tembrel::timer {

shell::JsonValue TimerTickPayload::to_json() const {
  shell::JsonValue j = shell::JsonValue::object();
  j["total_secs"] = total_secs;
  j["is_running"] = is_running;
  j["project_id"] = project_id ? shell::JsonValue(*project_id) : shell::JsonValue(nullptr);
  j["on_break"] = on_break;
  j["break_secs"] = break_secs;
  return j;
}

}  // namespace tembrel::timer
