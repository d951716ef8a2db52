#pragma once
// The client ids that let the service tell a retried upload from a new one. An id is sent only
// once the store holds it: sending one the store does not hold would let the next attempt send
// another, and the service could no longer tell the two apart.
#include <cstdint>
#include <optional>
#include <string>

#include "db/pool.hpp"

namespace tembrel::db::models {

// The rows that carry a client id besides the slots, each in a column of its own.
enum class ClientIdRow { Screenshot, IdlePeriod };

// The row's client id as stored: `existing` when it has one, else a new one stored with
// COALESCE (which keeps an id another writer stored first) and read back. None when the stored
// id cannot be confirmed.
std::optional<std::string> ensure_client_id(Pool& pool, ClientIdRow row, std::int64_t row_id,
                                            const std::optional<std::string>& existing);

// A slot that has none yet gets a new client id, read back the same way.
std::optional<std::string> assign_slot_client_id(Pool& pool, std::int64_t slot_id);

}  // namespace tembrel::db::models
