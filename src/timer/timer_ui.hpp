#pragma once
// What the timer needs of the window shell: events, notices and the two window chores of the
// idle prompt. The shell adapter forwards to the application handle; tests record.
#include <mutex>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::timer {

class TimerUi {
 public:
  virtual ~TimerUi() = default;
  // Sends an event to the window labelled "main" only. Failures are the caller's to ignore.
  virtual void emit_to_main(const std::string& event, const shell::JsonValue& payload) = 0;
  // Sends an event to every window.
  virtual void emit_to_all(const std::string& event, const shell::JsonValue& payload) = 0;
  // A desktop notification titled "Tembrel".
  virtual void show_notice(const std::string& body) = 0;
  // "idle-active" false to main and the idle window hidden.
  virtual void hide_idle_window() = 0;
  // Input on the window "main" on or off.
  virtual void set_main_enabled(bool enabled) = 0;
};

// Records every call, for tests and the soak run.
class RecordingTimerUi final : public TimerUi {
 public:
  struct Emitted {
    std::string target;  // "main" or "*"
    std::string event;
    std::string payload;  // compact JSON
  };
  void emit_to_main(const std::string& event, const shell::JsonValue& payload) override;
  void emit_to_all(const std::string& event, const shell::JsonValue& payload) override;
  void show_notice(const std::string& body) override;
  void hide_idle_window() override;
  void set_main_enabled(bool enabled) override;

  std::vector<Emitted> emitted() const;
  std::vector<std::string> payloads(const std::string& event) const;
  std::vector<std::string> notices() const;
  int hide_idle_calls() const;
  void clear();
  // Keep at most this many emitted records (the soak run emits millions); 0 keeps all.
  void set_capacity(std::size_t n);

 private:
  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> notices_;
  int hide_idle_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tembrel::timer
