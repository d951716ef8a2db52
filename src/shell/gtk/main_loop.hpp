#pragma once
// The GTK main loop the shell runs on: work carried onto it from other threads, its start and its
// quit, and the session's end (a termination signal, the lost display) turned into the program's
// quit path.
#include <glib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/gtk/backend_link.hpp"

namespace tembrel::shell::gtk {

class MainLoop {
 public:
  // The calling thread becomes the main thread.
  explicit MainLoop(const BackendLink& link);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  bool is_main_thread() const { return std::this_thread::get_id() == main_id_; }
  // Thread-safe: runs `fn` on the main thread later.
  void post(std::function<void()> fn);
  int run(std::function<void()> on_ready);
  void request_exit(int code);
  // Gives the heap's freed pages back to the system once the work of the moment has settled.
  void release_freed_memory_later();

 private:
  void watch_session_end();
  void measure_stalls();

  const BackendLink& link_;
  std::thread::id main_id_;
  GMainLoop* loop_ = nullptr;
  std::mutex exit_mu_;
  std::optional<int> exit_code_;
  std::vector<guint> quit_sources_;
  guint release_source_ = 0;
  // With TEMBREL_MAIN_STALL_REPORT set: a timer source on this thread and the longest gap
  // between its turns so far, in microseconds.
  guint stall_source_ = 0;
  gint64 last_turn_us_ = 0;
  gint64 longest_stall_us_ = 0;
};

}  // namespace tembrel::shell::gtk
