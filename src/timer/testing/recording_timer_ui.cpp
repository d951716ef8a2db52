#include "timer/testing/recording_timer_ui.hpp"

namespace tembrel::timer {

void RecordingTimerUi::emit_to_main(std::string_view event, const shell::JsonValue& payload) {
  std::lock_guard lock(mu_);
  if (capacity_ && emitted_.size() >= capacity_) emitted_.erase(emitted_.begin());
  emitted_.push_back({"main", std::string(event), payload.dump()});
}
void RecordingTimerUi::emit_to_all(std::string_view event, const shell::JsonValue& payload) {
  std::lock_guard lock(mu_);
  if (capacity_ && emitted_.size() >= capacity_) emitted_.erase(emitted_.begin());
  emitted_.push_back({"*", std::string(event), payload.dump()});
}
void RecordingTimerUi::show_notice(const std::string& body) {
  std::lock_guard lock(mu_);
  notices_.push_back(body);
}
void RecordingTimerUi::call(std::string what) {
  if (capacity_ && calls_.size() >= capacity_) calls_.erase(calls_.begin());
  calls_.push_back(std::move(what));
}
void RecordingTimerUi::hide_idle_window() {
  std::lock_guard lock(mu_);
  ++hide_idle_;
  idle_visible_ = false;
  call("hide");
}
void RecordingTimerUi::set_main_enabled(bool enabled) {
  std::lock_guard lock(mu_);
  main_enabled_ = enabled;
  call(enabled ? "main enabled" : "main disabled");
}
bool RecordingTimerUi::idle_window_exists() {
  std::lock_guard lock(mu_);
  return idle_exists_;
}
std::expected<void, std::string> RecordingTimerUi::build_idle_window(const std::string& route) {
  std::lock_guard lock(mu_);
  call("build " + route);
  if (!build_error_.empty()) return std::unexpected(build_error_);
  idle_exists_ = true;
  return {};
}
void RecordingTimerUi::eval_in_idle_window(const std::string& script) {
  std::lock_guard lock(mu_);
  call("eval " + script);
}
void RecordingTimerUi::present_idle_window() {
  std::lock_guard lock(mu_);
  idle_visible_ = idle_exists_;
  call("present");
}
void RecordingTimerUi::focus_idle_window() {
  std::lock_guard lock(mu_);
  call("focus");
}
void RecordingTimerUi::close_idle_window() {
  std::lock_guard lock(mu_);
  idle_exists_ = false;
  idle_visible_ = false;
  call("close");
}
void RecordingTimerUi::emit_idle_active(bool active) {
  std::lock_guard lock(mu_);
  call(active ? "idle-active true" : "idle-active false");
}
void RecordingTimerUi::lock_main_for_idle() {
  std::lock_guard lock(mu_);
  main_enabled_ = false;
  call("lock main");
}
void RecordingTimerUi::restore_main_after_idle() {
  std::lock_guard lock(mu_);
  main_enabled_ = true;
  call("restore main");
}
void RecordingTimerUi::report_warning(const std::string& text) {
  std::lock_guard lock(mu_);
  reports_.push_back(text);
}

std::vector<RecordingTimerUi::Emitted> RecordingTimerUi::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}
std::vector<std::string> RecordingTimerUi::payloads(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : emitted_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}
std::vector<std::string> RecordingTimerUi::notices() const {
  std::lock_guard lock(mu_);
  return notices_;
}
int RecordingTimerUi::hide_idle_calls() const {
  std::lock_guard lock(mu_);
  return hide_idle_;
}
std::vector<std::string> RecordingTimerUi::window_calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<std::string> RecordingTimerUi::reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}
bool RecordingTimerUi::main_enabled() const {
  std::lock_guard lock(mu_);
  return main_enabled_;
}
bool RecordingTimerUi::idle_visible() const {
  std::lock_guard lock(mu_);
  return idle_visible_;
}
void RecordingTimerUi::set_idle_window(bool exists, std::string build_error) {
  std::lock_guard lock(mu_);
  idle_exists_ = exists;
  build_error_ = std::move(build_error);
}
void RecordingTimerUi::clear() {
  std::lock_guard lock(mu_);
  emitted_.clear();
  notices_.clear();
  calls_.clear();
  reports_.clear();
  hide_idle_ = 0;
}
void RecordingTimerUi::set_capacity(std::size_t n) {
  std::lock_guard lock(mu_);
  capacity_ = n;
}

}  // namespace tembrel::timer
