#pragma once
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "timer/timer_ui.hpp"

namespace tembrel::timer {

// Records every call, for tests and the soak run.
class RecordingTimerUi final : public TimerUi {
 public:
  struct Emitted {
    std::string target;  // "main" or "*"
    std::string event;
    std::string payload;  // compact JSON
  };
  void emit_to_main(std::string_view event, const shell::JsonValue& payload) override;
  void emit_to_all(std::string_view event, const shell::JsonValue& payload) override;
  void show_notice(const std::string& body) override;
  void hide_idle_window() override;
  void set_main_enabled(bool enabled) override;
  bool idle_window_exists() override;
  std::expected<void, std::string> build_idle_window(const std::string& route) override;
  void eval_in_idle_window(const std::string& script) override;
  void present_idle_window() override;
  void focus_idle_window() override;
  void close_idle_window() override;
  void emit_idle_active(bool active) override;
  void lock_main_for_idle() override;
  void restore_main_after_idle() override;
  void report_warning(const std::string& text) override;

  std::vector<Emitted> emitted() const;
  std::vector<std::string> payloads(const std::string& event) const;
  std::vector<std::string> notices() const;
  int hide_idle_calls() const;
  // The idle window chores in order ("build <route>", "eval <script>", "present", "focus",
  // "close", "hide", "idle-active true", "lock main", "restore main", "main enabled").
  std::vector<std::string> window_calls() const;
  std::vector<std::string> reports() const;
  bool main_enabled() const;
  bool idle_visible() const;
  // Whether an idle window exists, and the text a build fails with (empty: builds succeed).
  void set_idle_window(bool exists, std::string build_error = {});
  void clear();
  // Keep at most this many emitted records (the soak run emits millions); 0 keeps all.
  void set_capacity(std::size_t n);

 private:
  void call(std::string what);

  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> notices_;
  std::vector<std::string> calls_;
  std::vector<std::string> reports_;
  int hide_idle_ = 0;
  bool idle_exists_ = true;
  bool idle_visible_ = false;
  bool main_enabled_ = true;
  std::string build_error_;
  std::size_t capacity_ = 0;
};

}  // namespace tembrel::timer
