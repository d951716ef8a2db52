#include "timer/timer_ui.hpp"

namespace tembrel::timer {

void RecordingTimerUi::emit_to_main(const std::string& event, const shell::JsonValue& payload) {
  std::lock_guard lock(mu_);
  if (capacity_ && emitted_.size() >= capacity_) emitted_.erase(emitted_.begin());
  emitted_.push_back({"main", event, payload.dump()});
}
void RecordingTimerUi::emit_to_all(const std::string& event, const shell::JsonValue& payload) {
  std::lock_guard lock(mu_);
  if (capacity_ && emitted_.size() >= capacity_) emitted_.erase(emitted_.begin());
  emitted_.push_back({"*", event, payload.dump()});
}
void RecordingTimerUi::show_notice(const std::string& body) {
  std::lock_guard lock(mu_);
  notices_.push_back(body);
}
void RecordingTimerUi::hide_idle_window() {
  std::lock_guard lock(mu_);
  ++hide_idle_;
}
void RecordingTimerUi::set_main_enabled(bool) {}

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
void RecordingTimerUi::clear() {
  std::lock_guard lock(mu_);
  emitted_.clear();
  notices_.clear();
  hide_idle_ = 0;
}
void RecordingTimerUi::set_capacity(std::size_t n) {
  std::lock_guard lock(mu_);
  capacity_ = n;
}

}  // namespace tembrel::timer
