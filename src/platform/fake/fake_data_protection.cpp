#include "platform/fake/fake_data_protection.hpp"

namespace tembrel::platform {

FakeDataProtection::FakeDataProtection() : key_(32, '\x5a') {}

std::expected<std::string, std::string> FakeDataProtection::protect(std::string_view secret) {
  std::lock_guard lock(mu_);
  ++protect_calls_;
  if (!unavailable_.empty()) return std::unexpected(unavailable_);
  return seal_with_key(key_, secret);
}

std::expected<std::string, std::string> FakeDataProtection::unprotect(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!unavailable_.empty()) return std::unexpected(unavailable_);
  return open_with_key(key_, text);
}

void FakeDataProtection::set_unavailable(std::string reason) {
  std::lock_guard lock(mu_);
  unavailable_ = std::move(reason);
}
void FakeDataProtection::set_available() {
  std::lock_guard lock(mu_);
  unavailable_.clear();
}
int FakeDataProtection::protect_calls() const {
  std::lock_guard lock(mu_);
  return protect_calls_;
}

}  // namespace tembrel::platform
