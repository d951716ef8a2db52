#include "realtime/start.hpp"

#include "util/runtime/runtime.hpp"

namespace tembrel::realtime {

void start_realtime_actor(RealtimeInputs in, util::runtime::Runtime& runtime) {
  in.timers = &runtime.timers();
  util::runtime::spawn_detached(runtime.executor(), run_realtime_actor(std::move(in)), "run_realtime_actor");
}

}  // namespace tembrel::realtime
