#include "sync/cycle_context.hpp"

namespace tembrel::sync {

bool is_retry_later(const api::ApiError& error) {
  if (error.is_transport()) return true;
  const auto s = error.status();
  return s == 401 || (s >= 500 && s <= 599);
}

}  // namespace tembrel::sync
