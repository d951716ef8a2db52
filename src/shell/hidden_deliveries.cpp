#include "shell/hidden_deliveries.hpp"

namespace tembrel::shell {

void HiddenDeliveries::set_rule(std::string event, HiddenDeliveryRule rule) { rules_[std::move(event)] = std::move(rule); }

bool HiddenDeliveries::admit(std::string_view label, std::string_view event, const JsonValue& payload, bool shown,
                             DeliveryClock::time_point now) {
  const auto rule = rules_.find(event);
  if (rule == rules_.end()) return true;
  Given& page = pages_[{std::string(label), std::string(event)}];
  if (!shown && !rule->second(page.last ? &*page.last : nullptr, now - page.at, payload)) {
    page.held = payload;
    return false;
  }
  page.last = payload;
  page.at = now;
  page.held.reset();
  return true;
}

std::vector<std::pair<std::string, JsonValue>> HiddenDeliveries::release(std::string_view label,
                                                                         DeliveryClock::time_point now) {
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
  if (auto it = pages_.find({std::string(label), std::string(event)}); it != pages_.end()) {
    it->second.last.reset();
  }
}

}  // namespace tembrel::shell
