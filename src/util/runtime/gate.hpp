#pragma once
// A gate that opens and closes, on which coroutines and plain threads wait until it is open.
// Long-lived workers that have nothing to do while some state lasts park here instead of waking
// up to find out that they still have nothing to do.
#include "util/runtime/gate_fwd.hpp"
#include "util/runtime/task.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tembrel::util::runtime {

class Gate {
 public:
  explicit Gate(bool open = false);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  bool is_open() const;
  // Opening wakes every waiter; closing wakes nobody. Callable from any thread.
  void set(bool open);

  // Completes at once while open, else when the gate opens. Cancellable.
  Task<void> until_open();
  // The same for a waiter that holds the gate only weakly. A parked waiter is owned by the gate,
  // so a waiter that also owned the gate would keep both alive for ever once everyone else let
  // go of it; held weakly, the waiter ends with the gate. Throws operation_aborted when the gate
  // is already gone.
  static Task<void> until_open(const std::weak_ptr<Gate>& gate);
  // True while the gate still exists and is closed: such a waiter parks only then.
  static bool is_closed(const std::weak_ptr<Gate>& gate);
  // Blocks the calling thread until the gate is open or `stop` is requested; true when open.
  bool wait_open(std::stop_token stop);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tembrel::util::runtime
