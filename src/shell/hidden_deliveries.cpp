#include "shell/hidden_deliveries.hpp"

namespace tembrel::shell {

void HiddenDeliveries::set_rule(std::string event, HiddenDeliveryRule rule) {
  std::lock_guard lock(mu_);
  rules_[std::move(event)] = std::move(rule);
}

bool HiddenDeliveries::holds(const HiddenDeliveryRule& rule, Given& page, const JsonValue& payload,
                             DeliveryClock::time_point now) {
  if (rule(page.last ? &*page.last : nullptr, now - page.at, payload)) return false;
  page.held = payload;
  return true;
}

bool HiddenDeliveries::admit(std::string_view label, std::string_view event, const JsonValue& payload, bool shown,
                             DeliveryClock::time_point now) {
  std::lock_guard lock(mu_);
  const auto rule = rules_.find(event);
  if (rule == rules_.end()) return true;
  Given& page = pages_[{std::string(label), std::string(event)}];
  if (!shown && holds(rule->second, page, payload, now)) return false;
  page.last = payload;
  page.at = now;
  page.held.reset();
  return true;
}

bool HiddenDeliveries::hold_if_known_hidden(std::string_view label, std::string_view event, const JsonValue& payload,
                                            DeliveryClock::time_point now) {
  std::lock_guard lock(mu_);
  const auto rule = rules_.find(event);
  if (rule == rules_.end()) return false;
  const auto shown = shown_.find(label);
  if (shown == shown_.end() || shown->second) return false;
  return holds(rule->second, pages_[{std::string(label), std::string(event)}], payload, now);
}

std::vector<std::pair<std::string, JsonValue>> HiddenDeliveries::release(std::string_view label,
                                                                         DeliveryClock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, JsonValue>> out;
  for (auto& [key, page] : pages_) {
    if (key.first != label || !page.held) continue;
    page.last = std::move(*page.held);
    page.at = now;
    page.held.reset();
    out.emplace_back(key.second, *page.last);
  }
  return out;
}

void HiddenDeliveries::forget(std::string_view label, std::string_view event) {
  std::lock_guard lock(mu_);
  if (auto it = pages_.find({std::string(label), std::string(event)}); it != pages_.end()) {
    it->second.last.reset();
  }
}

void HiddenDeliveries::set_shown(std::string_view label, bool shown) {
  std::lock_guard lock(mu_);
  if (auto it = shown_.find(label); it != shown_.end()) {
    it->second = shown;
  } else {
    shown_.emplace(std::string(label), shown);
  }
}

void HiddenDeliveries::forget_window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = shown_.find(label); it != shown_.end()) shown_.erase(it);
}

}  // namespace tembrel::shell
