#pragma once
#include <mutex>
#include <string>

#include "platform/data_protection.hpp"

namespace tembrel::platform {

// Seals with a fixed in-memory key; can be told to fail, as a machine without a keyring does.
class FakeDataProtection final : public DataProtection {
 public:
  FakeDataProtection();
  std::expected<std::string, std::string> protect(std::string_view secret) override;
  std::expected<std::string, std::string> unprotect(std::string_view protected_text) override;

  // When set, every call fails with this text.
  void set_unavailable(std::string reason);
  void set_available();
  int protect_calls() const;

 private:
  mutable std::mutex mu_;
  std::string key_;
  std::string unavailable_;
  int protect_calls_ = 0;
};

}  // namespace tembrel::platform
