#pragma once
// How the keyring that holds the member's tokens reaches the interface.
#include <nlohmann/json_fwd.hpp>

#include "db/error.hpp"
#include "platform/data_protection.hpp"

namespace tembrel::app::session {

// {"state": "unlocked" | "waiting" | "locked" | "dismissed" | "no_provider" | "unreadable"}
nlohmann::ordered_json keyring_status_json(platform::KeyringState state);

// The refusal of the current-user command: a token that cannot be read is an object with its
// kind ({"reason": "TOKENS_UNREADABLE", "keyring": ..., "message": ...}), which reading again
// cannot mend; any other error its text, as before.
nlohmann::ordered_json current_user_refusal(const db::Error& error);

}  // namespace tembrel::app::session
