#pragma once
// The heartbeat: every 20 seconds while the timer runs, every 5 minutes while it does not, the
// client tells the service that the member is online and hands the presence of the
// organisation's members that comes back to the windows as "team-presence".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/client.hpp"
#include "api/heartbeat/heartbeat.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "timer/timer_handle.hpp"
#include "util/clock.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::heartbeat {

inline constexpr std::string_view kLogTarget = "tembrel_lib::heartbeat::actor";
inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL_SECS{20};
inline constexpr std::uint64_t HEARTBEAT_IDLE_TICKS = 15;
inline constexpr std::chrono::seconds HEARTBEAT_TIMEOUT_SECS{10};

// Which ticks carry a beat: every tick while the timer runs, every 15th while it does not, and
// always the first.
class BeatPacer {
 public:
  // Counts the tick; true when it runs a beat (the count then starts again from 0).
  bool on_tick(bool running);

 private:
  std::uint64_t ticks_ = HEARTBEAT_IDLE_TICKS;
};

// active x 100 / total in 32-bit arithmetic: the product saturates, the division truncates, and
// a total of 0 gives 0.
std::uint32_t activity_percent(std::uint32_t active, std::uint32_t total);

using EmitAll = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct HeartbeatInputs {
  std::shared_ptr<db::Pool> pool;
  const db::ProfileAuthStore* store = nullptr;
  timer::AtomicFlag running;
  std::shared_ptr<timer::ProjectIdCell> project_id;
  std::shared_ptr<timer::ActivityRecord> activity;
  std::shared_ptr<timer::ActiveAppCell> active_app;
  api::ApiConfig api = api::ApiConfig::built_in();
  std::shared_ptr<const util::Clock> clock;
  util::runtime::Timers* timers = nullptr;
  EmitAll emit_all;
};

// The request of one beat, from the beat's running snapshot and the shared cells.
api::heartbeat::HeartbeatRequest build_heartbeat_request(const HeartbeatInputs& in, bool running);

// One beat: the user, the request (and its retry without a project), the answer.
util::runtime::Task<void> run_beat(const HeartbeatInputs& in, const api::HttpClient& client, bool running);

// The task body: returns only when its HTTP client cannot be built.
util::runtime::Task<void> run_heartbeat_actor(HeartbeatInputs in);

}  // namespace tembrel::heartbeat
