#include "app/session/keyring_status.hpp"

#include <nlohmann/json.hpp>

namespace tembrel::app::session {

nlohmann::ordered_json keyring_status_json(platform::KeyringState state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = std::string(platform::keyring_state_name(state));
  return j;
}

nlohmann::ordered_json current_user_refusal(const db::Error& error) {
  if (!error.keyring) return nlohmann::ordered_json(error.text());
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["reason"] = "TOKENS_UNREADABLE";
  j["keyring"] = std::string(platform::keyring_state_name(*error.keyring));
  j["message"] = error.text();
  return j;
}

}  // namespace tembrel::app::session
