#pragma once
// A test's own set of the cells the account operations share with the rest of the program (the
// program's come from its process state).
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/session/session.hpp"
#include "auth/refresh_guard.hpp"
#include "db/held_release.hpp"
#include "network/snapshot.hpp"

namespace tembrel::app::session::testing {

inline AccountCells fresh_account_cells() {
  return {std::make_shared<auth::TokenRefreshGuard>(), std::make_shared<network::NetworkState>(),
          std::make_shared<db::HeldReleases>(), std::make_shared<std::atomic<std::int64_t>>(0)};
}

}  // namespace tembrel::app::session::testing
