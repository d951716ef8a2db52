#include "platform/linux/secret_service_protection.hpp"

#include <libsecret/secret.h>
#include <pthread.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::platform {
namespace {

constexpr std::string_view kLogTarget = "tembrel_lib::platform::keyring";
constexpr std::string_view kKeyringLocked = "token protection is unavailable (the login keyring is locked)";
constexpr std::string_view kUnlockDismissed =
    "token protection is unavailable (the login keyring is locked: its unlock was dismissed)";
constexpr std::string_view kWaiting = "token protection is waiting for the keyring to answer";
constexpr std::string_view kNoKey = "no token protection key in the keyring";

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

// Cancels `cancellable` when `limit` passes before the object goes: a provider that never answers
// (a prompt nobody sees) cannot hold the keyring thread.
class AnswerLimit {
 public:
  AnswerLimit(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {
    pthread_setname_np(thread_.native_handle(), "keyring-limit");
  }
  ~AnswerLimit() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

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

SecretServiceProtection::SecretServiceProtection() : SecretServiceProtection(Options{}) {}

SecretServiceProtection::SecretServiceProtection(Options options) : options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "keyring");
}

SecretServiceProtection::~SecretServiceProtection() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    listener_ = nullptr;
    if (cancellable_) g_cancellable_cancel(static_cast<GCancellable*>(cancellable_));
  }
  cv_.notify_all();
  thread_.join();
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

SecretServiceProtection::Answer SecretServiceProtection::fetch(bool may_prompt, bool create, bool dismissed, void* c) {
  auto* cancellable = static_cast<GCancellable*>(c);
  AnswerLimit limit(cancellable, options_.answer_limit);
  // Why a call failed: the limit passed (or the program ends), the keyring refused as locked, or
  // nobody provides the service.
  auto failed = [&](GError* err) -> Answer {
    const bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool locked = err && g_error_matches(err, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    if (cancelled || limit.fired()) {
      if (err) g_error_free(err);
      return {KeyringState::locked,
              fmt::format("token protection is unavailable (the keyring did not answer within {} s)",
                          std::chrono::duration_cast<std::chrono::seconds>(options_.answer_limit).count()),
              std::nullopt};
    }
    if (locked) {
      g_error_free(err);
      return {KeyringState::locked, std::string(kKeyringLocked), std::nullopt};
    }
    return {KeyringState::no_provider, unavailable(err), std::nullopt};
  };
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &err);
  if (!service) return failed(err);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &err);
  if (err) {
    g_object_unref(service);
    return failed(err);
  }
  // No default collection yet: storing the key creates one; nothing to unlock.
  if (collection && secret_collection_get_locked(collection)) {
    std::optional<Answer> refused;
    if (!may_prompt) {
      refused = Answer{dismissed ? KeyringState::dismissed : KeyringState::locked,
                       std::string(dismissed ? kUnlockDismissed : kKeyringLocked), std::nullopt};
    } else {
      GList* objects = g_list_append(nullptr, collection);
      GList* unlocked = nullptr;
      const gint n = secret_service_unlock_sync(service, objects, cancellable, &unlocked, &err);
      g_list_free(objects);
      g_list_free_full(unlocked, g_object_unref);
      if (n <= 0) {
        if (err || limit.fired()) {
          refused = failed(err);
        } else {
          refused = Answer{KeyringState::dismissed, std::string(kUnlockDismissed), std::nullopt};
        }
        log::warn(kLogTarget, "[keyring] the login keyring stays locked ({}): the session waits until it is unlocked",
                  refused->why);
      } else {
        log::info(kLogTarget, "[keyring] the login keyring was unlocked");
      }
    }
    if (refused) {
      g_object_unref(collection);
      g_object_unref(service);
      return std::move(*refused);
    }
  }
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  gchar* found =
      secret_password_lookup_sync(token_key_schema(), cancellable, &err, "purpose", options_.attribute_value.c_str(), nullptr);
  if (err) return failed(err);
  if (found) {
    auto k = unhex(found);
    secret_password_free(found);
    if (k) return {KeyringState::unlocked, {}, std::move(k)};
    // Nothing sealed with a damaged key can be opened again; keeping it would fail every save
    // and every start. A fresh key lets the member sign in anew.
    log::error(kLogTarget,
               "[keyring] the token protection key in the keyring is damaged: it is replaced by a new one and the "
               "member must sign in again");
  } else if (!create) {
    return {KeyringState::unlocked, std::string(kNoKey), std::nullopt};
  }
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1)
    return {KeyringState::unreadable, "no random bytes for the token protection key", std::nullopt};
  std::string text = hex(raw, sizeof raw);
  gboolean ok = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT, "Tembrel token protection key",
                                           text.c_str(), cancellable, &err, "purpose", options_.attribute_value.c_str(),
                                           nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  std::string key(reinterpret_cast<char*>(raw), sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  if (!ok || err) {
    OPENSSL_cleanse(key.data(), key.size());
    return failed(err);
  }
  return {KeyringState::unlocked, {}, std::move(key)};
}

void SecretServiceProtection::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Without the key the keyring is looked at again now and then, never with a prompt: an
    // unlock done in the keyring's own program brings the key without the member asking here.
    const bool recheck = asked_ && !key_ &&
                         (state_ == KeyringState::locked || state_ == KeyringState::dismissed ||
                          state_ == KeyringState::no_provider);
    auto wake = [this] { return stopping_ || want_fetch_; };
    if (recheck) {
      if (!cv_.wait_for(lock, options_.recheck_every, wake)) want_fetch_ = true;
    } else {
      cv_.wait(lock, wake);
    }
    if (stopping_) break;
    const bool prompt = want_prompt_;
    const bool create = want_create_;
    const bool dismissed = state_ == KeyringState::dismissed;
    want_fetch_ = want_prompt_ = want_create_ = false;
    running_ = true;
    GCancellable* cancellable = g_cancellable_new();
    cancellable_ = cancellable;
    lock.unlock();
    Answer answer = fetch(prompt, create, dismissed, cancellable);
    lock.lock();
    cancellable_ = nullptr;
    g_object_unref(cancellable);
    running_ = false;
    if (stopping_) break;
    const KeyringState before = state_;
    if (answer.key) key_ = std::move(answer.key);
    state_ = key_ ? KeyringState::unlocked : answer.state;
    why_ = std::move(answer.why);
    if (before != KeyringState::unlocked && state_ == KeyringState::unlocked && before != KeyringState::waiting)
      log::info(kLogTarget, "[keyring] the token protection key is at hand again");
    auto tell = listener_;
    cv_.notify_all();
    if (state_ != before && tell) {
      const KeyringState now = state_;
      lock.unlock();
      tell(now);
      lock.lock();
    }
  }
}

void SecretServiceProtection::ask_locked(bool prompt, bool create) {
  asked_ = true;
  want_fetch_ = true;
  want_prompt_ = want_prompt_ || prompt;
  want_create_ = want_create_ || create;
  if (prompt) prompted_ = true;
  cv_.notify_all();
}

ProtectionError SecretServiceProtection::not_at_hand_locked() const {
  if (state_ == KeyringState::unlocked) return {KeyringState::unreadable, why_.empty() ? std::string(kNoKey) : why_};
  if (state_ == KeyringState::waiting) return {KeyringState::waiting, std::string(kWaiting)};
  return {state_, why_};
}

std::expected<std::string, ProtectionError> SecretServiceProtection::protect(std::string_view secret) {
  std::unique_lock lock(mu_);
  if (!key_) {
    // The first use of the run may prompt; a missing key is made by the thread.
    if (!asked_ || state_ == KeyringState::unlocked) ask_locked(!prompted_, true);
    if (state_ == KeyringState::unlocked) return std::unexpected(ProtectionError{KeyringState::waiting, std::string(kWaiting)});
    return std::unexpected(not_at_hand_locked());
  }
  const std::string k = *key_;
  lock.unlock();
  auto sealed = seal_with_key(k, secret);
  if (!sealed) return std::unexpected(ProtectionError{KeyringState::unreadable, sealed.error()});
  return *sealed;
}

std::expected<std::string, ProtectionError> SecretServiceProtection::unprotect(std::string_view text) {
  std::unique_lock lock(mu_);
  if (!key_) {
    if (!asked_) ask_locked(!prompted_, false);
    return std::unexpected(not_at_hand_locked());
  }
  const std::string k = *key_;
  lock.unlock();
  auto plain = open_with_key(k, text);
  if (!plain) return std::unexpected(ProtectionError{KeyringState::unreadable, plain.error()});
  return *plain;
}

KeyringState SecretServiceProtection::keyring_state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void SecretServiceProtection::request_unlock() {
  std::function<void(KeyringState)> tell;
  {
    std::lock_guard lock(mu_);
    if (key_) return;
    ask_locked(true, true);
    if (state_ != KeyringState::waiting) {
      state_ = KeyringState::waiting;
      why_ = std::string(kWaiting);
      tell = listener_;
    }
  }
  if (tell) tell(KeyringState::waiting);
}

void SecretServiceProtection::set_state_listener(std::function<void(KeyringState)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

std::optional<KeyringState> SecretServiceProtection::await_answer(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [this] { return !want_fetch_ && !running_; })) return std::nullopt;
  return state_;
}

std::expected<std::optional<std::string>, std::string> SecretServiceProtection::stored_key_text() {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(token_key_schema(), nullptr, &err, "purpose", options_.attribute_value.c_str(), nullptr);
  if (err) return std::unexpected(unavailable(err));
  if (!found) return std::optional<std::string>{};
  std::string text = found;
  secret_password_free(found);
  return std::optional<std::string>{std::move(text)};
}

std::expected<void, std::string> SecretServiceProtection::store_key_text(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    key_.reset();
  }
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT, "Tembrel token protection key",
                                           text.c_str(), nullptr, &err, "purpose", options_.attribute_value.c_str(), nullptr);
  if (!ok || err) return std::unexpected(unavailable(err));
  return {};
}

std::expected<void, std::string> SecretServiceProtection::clear_key() {
  {
    std::lock_guard lock(mu_);
    key_.reset();
    asked_ = false;
    state_ = KeyringState::waiting;
  }
  GError* err = nullptr;
  secret_password_clear_sync(token_key_schema(), nullptr, &err, "purpose", options_.attribute_value.c_str(), nullptr);
  if (err) return std::unexpected(unavailable(err));
  return {};
}

std::shared_ptr<DataProtection> make_secret_service_protection() { return std::make_shared<SecretServiceProtection>(); }

}  // namespace tembrel::platform
