#pragma once
// Per-profile key-value choices that outlive a sign-out (the preferences table).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

// The stored value of the profile's key; none without a row or when the value is not a text.
std::expected<std::optional<std::string>, Error> load_preference(Pool& pool, std::int64_t profile_id,
                                                                 const std::string& key);
// Stores the value, replacing the key's earlier one.
std::expected<std::int64_t, Error> save_preference(Pool& pool, std::int64_t profile_id, const std::string& key,
                                                   const std::string& value);

}  // namespace tembrel::db::models
