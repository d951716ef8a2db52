#include "db/profile_auth.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/durable_file.hpp"
#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace tembrel::db {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {
constexpr std::string_view kFileName = "account.json";
constexpr std::string_view kProfilesDir = "profiles";
constexpr std::string_view kNoProtection =
    "token protection is unavailable: no per-user data protection is set up, so tokens are not stored";

}  // namespace

bool is_plain_profile_key(std::string_view key) {
  if (key.empty()) return false;
  bool only_dots_or_blanks = true;
  for (unsigned char c : key) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
    if (c != '.' && c != ' ') only_dots_or_blanks = false;
  }
  return !only_dots_or_blanks;
}

std::string profile_auth_json(const ProfileAuthState& s) {
  ojson o = ojson::object();
  o["access_token"] = s.access_token;
  o["refresh_token"] = s.refresh_token;
  o["token_expires_at"] = s.token_expires_at ? ojson(*s.token_expires_at) : ojson(nullptr);
  o["refresh_token_expires_at"] = s.refresh_token_expires_at ? ojson(*s.refresh_token_expires_at) : ojson(nullptr);
  return o.dump(2, ' ', false, ojson::error_handler_t::replace);
}

void ProfileAuthStore::set_storage_root(const fs::path& root) {
  std::call_once(root_once_, [&] {
    root_ = root;
    root_set_.store(true, std::memory_order_release);
  });
}

void ProfileAuthStore::set_protection(std::shared_ptr<platform::DataProtection> protection) {
  std::lock_guard lock(protection_mu_);
  protection_ = std::move(protection);
}

std::shared_ptr<platform::DataProtection> ProfileAuthStore::protection() const {
  std::lock_guard lock(protection_mu_);
  return protection_;
}

std::expected<fs::path, std::string> ProfileAuthStore::profile_account_path(std::string_view key) const {
  if (!root_set_.load(std::memory_order_acquire)) return std::unexpected(std::string(kStorageRootNotInitialized));
  // The key comes from the service: it must stay one folder below "profiles".
  if (!is_plain_profile_key(key))
    return std::unexpected(std::string("invalid profile key: it must be a single plain path component"));
  return root_ / kProfilesDir / std::string(key) / kFileName;
}

std::expected<std::optional<ProfileAuthState>, TokenReadError> ProfileAuthStore::read(std::string_view key) const {
  auto text_error = [](std::string text) { return std::unexpected(TokenReadError{std::move(text), std::nullopt}); };
  auto path = profile_account_path(key);
  if (!path) return text_error(std::move(path.error()));
  auto bytes = platform::read_whole_file(*path);
  if (!bytes) {
    if (bytes.error().os_error == ENOENT) return std::optional<ProfileAuthState>{};
    return text_error(bytes.error().text);
  }
  if (!util::is_valid_utf8(*bytes)) return text_error("stream did not contain valid UTF-8");
  auto parsed = util::parse_strict_document(*bytes);
  if (!parsed) return text_error(std::move(parsed.error()));
  auto& doc = *parsed;
  // Every fault names its line and column; the text itself is never quoted (it holds secrets).
  auto fail = [&](util::json::JsonError e) { return text_error(util::strict_json_error(doc, std::move(e))); };
  const util::json::Json& root = doc.root();
  auto o = util::json::ObjectReader::open(root, "struct ProfileAuthState");
  if (!o) return fail(std::move(o).error());
  if (auto repeated = doc.repeated(root)) return fail(std::move(*repeated));
  ProfileAuthState s;
  auto access = o->required<std::string>("access_token");
  if (!access) return fail(std::move(access).error());
  auto refresh = o->required<std::string>("refresh_token");
  if (!refresh) return fail(std::move(refresh).error());
  auto expires = o->optional<std::int64_t>("token_expires_at");
  if (!expires) return fail(std::move(expires).error());
  auto refresh_expires = o->optional<std::int64_t>("refresh_token_expires_at");
  if (!refresh_expires) return fail(std::move(refresh_expires).error());
  s.access_token = std::move(*access);
  s.refresh_token = std::move(*refresh);
  s.token_expires_at = *expires;
  s.refresh_token_expires_at = *refresh_expires;
  // Files written before protection hold plain values; they read as the tokens themselves.
  for (std::string* t : {&s.access_token, &s.refresh_token}) {
    if (!platform::is_protected_value(*t)) continue;
    auto p = protection();
    if (!p) return std::unexpected(TokenReadError{std::string(kNoProtection), platform::KeyringState::no_provider});
    auto plain = p->unprotect(*t);
    if (!plain) return std::unexpected(TokenReadError{std::move(plain.error().text), plain.error().kind});
    *t = std::move(*plain);
  }
  return std::optional<ProfileAuthState>{std::move(s)};
}

std::expected<void, std::string> ProfileAuthStore::save(std::string_view key, const ProfileAuthState& state) const {
  auto path = TEMBREL_TRY(profile_account_path(key));
  // Never write a token in the clear: without protection the save fails.
  auto p = protection();
  if (!p) return std::unexpected(std::string(kNoProtection));
  ProfileAuthState sealed = state;
  for (std::string* t : {&sealed.access_token, &sealed.refresh_token}) {
    auto s = p->protect(*t);
    if (!s) return std::unexpected(std::move(s.error().text));
    *t = std::move(*s);
  }
  if (auto d = platform::create_private_dirs(path.parent_path()); !d) return std::unexpected(d.error().text);
  // A temporary file beside the target and a rename: readers never see half a file, and two
  // writers never mix their contents.
  fs::path tmp = path.parent_path() /
                 ("account." + std::to_string(::getpid()) + "." + std::to_string(temp_counter_.fetch_add(1)) + ".tmp");
  auto w = platform::replace_file_durably(path, tmp, profile_auth_json(sealed), /*keep_tmp_on_write_error=*/false);
  if (!w) return std::unexpected(w.error().text);
  return {};
}

std::expected<void, std::string> ProfileAuthStore::remove(std::string_view key) const {
  auto path = TEMBREL_TRY(profile_account_path(key));
  // unlink ignores the file's own read-only mode; only the folder's rights matter.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(platform::os_error_text(errno));
  return {};
}

void ProfileAuthStore::request_unlock() const {
  if (auto p = protection()) p->request_unlock();
}

platform::KeyringState ProfileAuthStore::keyring_state() const {
  auto p = protection();
  return p ? p->keyring_state() : platform::KeyringState::unlocked;
}

std::expected<void, Error> store_user_tokens(Pool& pool, std::string_view key, const ProfileAuthState& state,
                                             const ProfileAuthStore& store) {
  if (auto s = store.save(key, state); !s) {
    // A keyring that holds its key back (not answered yet, locked, absent) is named on the error:
    // tokens that cannot be moved into their file for now wait for it, as those already there do.
    const auto keyring = store.keyring_state();
    return std::unexpected(Error::invalid_data(
        s.error(), keyring == platform::KeyringState::unlocked ? std::nullopt : std::optional{keyring}));
  }
  TEMBREL_TRY_VOID(pool.execute(
      "UPDATE users\n"
      "             SET access_token = '',\n"
      "                 refresh_token = '',\n"
      "                 token_expires_at = NULL,\n"
      "                 refresh_token_expires_at = NULL\n"
      "             WHERE remote_id = ?",
      {std::string(key)}));
  return {};
}

}  // namespace tembrel::db
