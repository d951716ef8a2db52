#include "heartbeat/start.hpp"

#include "util/runtime/runtime.hpp"

namespace tembrel::heartbeat {

void start_heartbeat_actor(HeartbeatInputs in, const timer::TimerCells& cells, util::runtime::Runtime& runtime) {
  in.running = cells.handle.running;
  in.project_id = cells.handle.project_id;
  in.activity = cells.activity;
  in.active_app = cells.active_app;
  in.timers = &runtime.timers();
  util::runtime::spawn_detached(runtime.executor(), run_heartbeat_actor(std::move(in)), "run_heartbeat_actor");
}

}  // namespace tembrel::heartbeat
