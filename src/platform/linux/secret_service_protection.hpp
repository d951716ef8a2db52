#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/data_protection.hpp"

namespace tembrel::platform {

// The sealing key lives in the user's default Secret Service collection, under the attribute
// purpose=token-key of the schema "io.tembrel.app.TokenKey"; it is made on first use.
// Every call into the keyring runs on the store's own thread ("keyring"): protect() and unprotect()
// use the key once it is known and otherwise answer at once with where the keyring stands, so no
// caller (the GTK main thread least of all) ever waits for a provider or an unlock prompt.
// A locked collection is unlocked with at most one prompt per run unless the member asks again
// (request_unlock); a prompt still open after `answer_limit` is given up (the keyring counts as
// locked). While the key is not known the thread looks again every `recheck_every` without a
// prompt, so an unlock done elsewhere (the keyring's own program) is seen. A key item that is not a
// key (damaged) cannot open anything sealed with it: it is replaced by a fresh key.
class SecretServiceProtection final : public DataProtection {
 public:
  struct Options {
    // Names the key; tests use their own so they never touch the program's key.
    std::string attribute_value = "token-key";
    std::chrono::milliseconds answer_limit = std::chrono::minutes(2);
    std::chrono::milliseconds recheck_every = std::chrono::seconds(5);
  };
  SecretServiceProtection();
  explicit SecretServiceProtection(Options options);
  // Gives up an open prompt and joins the thread.
  ~SecretServiceProtection() override;
  SecretServiceProtection(const SecretServiceProtection&) = delete;
  SecretServiceProtection& operator=(const SecretServiceProtection&) = delete;

  std::expected<std::string, ProtectionError> protect(std::string_view secret) override;
  std::expected<std::string, ProtectionError> unprotect(std::string_view protected_text) override;
  KeyringState keyring_state() const override;
  void request_unlock() override;
  void set_state_listener(std::function<void(KeyringState)> listener) override;

  // Waits until no request is pending or running (tests); the state then, or nothing in time.
  std::optional<KeyringState> await_answer(std::chrono::milliseconds limit);
  // Removes the key from the keyring (tests; on the caller's thread).
  std::expected<void, std::string> clear_key();
  // The key item's stored text, and storing any text there (tests; on the caller's thread).
  std::expected<std::optional<std::string>, std::string> stored_key_text();
  std::expected<void, std::string> store_key_text(const std::string& text);

 private:
  struct Answer {
    KeyringState state;
    std::string why;
    std::optional<std::string> key;
  };
  void run();
  Answer fetch(bool may_prompt, bool create, bool dismissed, void* cancellable);
  // Starts a fetch unless one is pending or running; `create` makes a missing key.
  void ask_locked(bool prompt, bool create);
  ProtectionError not_at_hand_locked() const;

  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> key_;
  KeyringState state_ = KeyringState::waiting;
  std::string why_ = "the keyring has not answered yet";
  bool asked_ = false;         // a fetch was ever started
  bool prompted_ = false;      // the one prompt of this run was used
  bool want_fetch_ = false;    // a fetch is pending
  bool want_prompt_ = false;   // ... and may prompt
  bool want_create_ = false;   // ... and makes a missing key
  bool running_ = false;       // a fetch is under way
  bool stopping_ = false;
  void* cancellable_ = nullptr;  // GCancellable of the running fetch
  std::function<void(KeyringState)> listener_;
  std::thread thread_;
};

}  // namespace tembrel::platform
