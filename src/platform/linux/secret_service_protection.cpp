#include "platform/linux/secret_service_protection.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::platform {
namespace {

constexpr std::string_view kLogTarget = "tembrel_lib::platform::keyring";
constexpr std::string_view kKeyringLocked = "token protection is unavailable (the login keyring is locked)";

const SecretSchema* token_key_schema() {
  static const SecretSchema schema = {
      "io.tembrel.app.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string unavailable(GError* err) {
  std::string why = err && err->message ? err->message : "no answer";
  if (err) g_error_free(err);
  return "token protection is unavailable (no reachable Secret Service keyring: " + why + ")";
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* const d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::optional<std::string> unhex(std::string_view s) {
  if (s.size() != 64) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int a = v(s[i]), b = v(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

}  // namespace

SecretServiceProtection::SecretServiceProtection(std::string attribute_value) : attribute_value_(std::move(attribute_value)) {}

SecretServiceProtection::~SecretServiceProtection() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

std::expected<void, std::string> SecretServiceProtection::ensure_unlocked() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return std::unexpected(unavailable(err));
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err) {
    g_object_unref(service);
    return std::unexpected(unavailable(err));
  }
  // No default collection yet: storing the key creates one; nothing to unlock.
  if (!collection || !secret_collection_get_locked(collection)) {
    if (collection) g_object_unref(collection);
    g_object_unref(service);
    return {};
  }
  std::expected<void, std::string> result;
  if (unlock_declined_) {
    result = std::unexpected(std::string(kKeyringLocked));
  } else {
    GList* objects = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    const gint n = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &err);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (n <= 0) {
      unlock_declined_ = true;
      const std::string why = err && err->message ? err->message : "the unlock prompt was dismissed";
      if (err) g_error_free(err);
      log::warn(kLogTarget, "[keyring] the login keyring stays locked ({}): signed out until it is unlocked", why);
      result = std::unexpected(std::string(kKeyringLocked));
    } else {
      log::info(kLogTarget, "[keyring] the login keyring was unlocked");
    }
  }
  g_object_unref(collection);
  g_object_unref(service);
  return result;
}

std::expected<std::string, std::string> SecretServiceProtection::make_key() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("no random bytes for the token protection key"));
  std::string text = hex(raw, sizeof raw);
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT, "Tembrel token protection key",
                                           text.c_str(), nullptr, &err, "purpose", attribute_value_.c_str(), nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok || err) {
    OPENSSL_cleanse(raw, sizeof raw);
    return std::unexpected(unavailable(err));
  }
  key_ = std::string(reinterpret_cast<char*>(raw), sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return *key_;
}

std::expected<std::string, std::string> SecretServiceProtection::key(bool create) {
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  TEMBREL_TRY_VOID(ensure_unlocked());
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(token_key_schema(), nullptr, &err, "purpose", attribute_value_.c_str(), nullptr);
  if (err) return std::unexpected(unavailable(err));
  if (found) {
    auto k = unhex(found);
    secret_password_free(found);
    if (k) {
      key_ = *k;
      return *key_;
    }
    // Nothing sealed with a damaged key can be opened again; keeping it would fail every save
    // and every start. A fresh key lets the member sign in anew.
    log::error(kLogTarget,
               "[keyring] the token protection key in the keyring is damaged: it is replaced by a new one and the "
               "member must sign in again");
    return make_key();
  }
  if (!create) return std::unexpected(std::string("no token protection key in the keyring"));
  return make_key();
}

std::expected<std::string, std::string> SecretServiceProtection::protect(std::string_view secret) {
  auto k = TEMBREL_TRY(key(true));
  return seal_with_key(k, secret);
}

std::expected<std::string, std::string> SecretServiceProtection::unprotect(std::string_view text) {
  auto k = TEMBREL_TRY(key(false));
  return open_with_key(k, text);
}

void SecretServiceProtection::allow_unlock_prompt() {
  std::lock_guard lock(mu_);
  unlock_declined_ = false;
}

std::expected<std::optional<std::string>, std::string> SecretServiceProtection::stored_key_text() {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(token_key_schema(), nullptr, &err, "purpose", attribute_value_.c_str(), nullptr);
  if (err) return std::unexpected(unavailable(err));
  if (!found) return std::optional<std::string>{};
  std::string text = found;
  secret_password_free(found);
  return std::optional<std::string>{std::move(text)};
}

std::expected<void, std::string> SecretServiceProtection::store_key_text(const std::string& text) {
  std::lock_guard lock(mu_);
  key_.reset();
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT, "Tembrel token protection key",
                                           text.c_str(), nullptr, &err, "purpose", attribute_value_.c_str(), nullptr);
  if (!ok || err) return std::unexpected(unavailable(err));
  return {};
}

std::expected<void, std::string> SecretServiceProtection::clear_key() {
  std::lock_guard lock(mu_);
  key_.reset();
  GError* err = nullptr;
  secret_password_clear_sync(token_key_schema(), nullptr, &err, "purpose", attribute_value_.c_str(), nullptr);
  if (err) return std::unexpected(unavailable(err));
  return {};
}

std::shared_ptr<DataProtection> make_secret_service_protection() { return std::make_shared<SecretServiceProtection>(); }

}  // namespace tembrel::platform
