#include "db/models/user.hpp"

#include "util/result.hpp"
#include "util/unicode.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kDeactivateAllUsersSql = "UPDATE users SET is_active = 0";
constexpr std::string_view kUpsertSignedInUserSql =
    "INSERT INTO users (remote_id, email, name, avatar, role, access_token, refresh_token, "
    "created_at, org_id, org_name, "
    "token_expires_at, refresh_token_expires_at, member_id, is_active, last_used_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?) "
    "ON CONFLICT(remote_id) DO UPDATE SET "
    "email = excluded.email, name = excluded.name, avatar = excluded.avatar, role = excluded.role, "
    "org_id = excluded.org_id, org_name = excluded.org_name, member_id = excluded.member_id, "
    "is_active = excluded.is_active, last_used_at = excluded.last_used_at, "
    "access_token = '', refresh_token = '', token_expires_at = NULL, refresh_token_expires_at = NULL";
constexpr std::string_view kUserByRemoteIdSql = "SELECT * FROM users WHERE remote_id = ? LIMIT 1";

}  // namespace

std::expected<User, Error> user_from_row(const Row& row) {
  User u;
  u.id = TEMBREL_TRY(row.get_i64("id"));
  u.remote_id = TEMBREL_TRY(row.get_text("remote_id"));
  u.email = TEMBREL_TRY(row.get_text("email"));
  u.name = TEMBREL_TRY(row.get_text("name"));
  u.avatar = TEMBREL_TRY(row.get_opt_text("avatar"));
  u.role = TEMBREL_TRY(row.get_text("role"));
  u.access_token = TEMBREL_TRY(row.get_text("access_token"));
  u.refresh_token = TEMBREL_TRY(row.get_text("refresh_token"));
  u.created_at = TEMBREL_TRY(row.get_text("created_at"));
  u.org_id = TEMBREL_TRY(row.get_opt_text("org_id"));
  u.org_name = TEMBREL_TRY(row.get_opt_text("org_name"));
  u.token_expires_at = TEMBREL_TRY(row.get_opt_i64("token_expires_at"));
  u.refresh_token_expires_at = TEMBREL_TRY(row.get_opt_i64("refresh_token_expires_at"));
  u.member_id = TEMBREL_TRY(row.get_opt_text("member_id"));
  u.is_active = TEMBREL_TRY(row.get_i64("is_active"));
  u.last_used_at = TEMBREL_TRY(row.get_opt_text("last_used_at"));
  return u;
}

namespace {

std::expected<std::optional<User>, Error> active_profile_row(Pool& pool) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto st = TEMBREL_TRY(conn->prepare(
      "SELECT * FROM users\n"
      "             WHERE is_active = 1\n"
      "             ORDER BY last_used_at DESC, id DESC\n"
      "             LIMIT 1"));
  auto has = TEMBREL_TRY(st.step());
  if (!has) return std::optional<User>{};
  auto u = TEMBREL_TRY(user_from_row(st));
  return std::optional<User>{std::move(u)};
}

}  // namespace

std::expected<std::optional<User>, Error> load_current_user(Pool& pool, const ProfileAuthStore& store) {
  // The connection goes back before the token move below borrows one.
  auto found = TEMBREL_TRY(active_profile_row(pool));
  if (!found) return std::optional<User>{};
  User& user = *found;

  auto file = store.read(user.remote_id);
  if (!file) return std::unexpected(Error::invalid_data(std::move(file.error().text), file.error().keyring));
  if (*file) {
    if ((*file)->access_token.empty()) return std::optional<User>{};
    user.access_token = (*file)->access_token;
    user.refresh_token = (*file)->refresh_token;
    user.token_expires_at = (*file)->token_expires_at;
    user.refresh_token_expires_at = (*file)->refresh_token_expires_at;
    return found;
  }
  // A row from an earlier version that still holds its tokens: move them into the token file.
  if (user.access_token.empty() && user.refresh_token.empty()) return std::optional<User>{};
  ProfileAuthState legacy{user.access_token, user.refresh_token, user.token_expires_at, user.refresh_token_expires_at};
  TEMBREL_TRY_VOID(store_user_tokens(pool, user.remote_id, legacy, store));
  return found;
}

bool tokens_held_by_keyring(const Error& error) {
  using platform::KeyringState;
  return error.keyring && *error.keyring != KeyringState::unreadable && *error.keyring != KeyringState::unlocked;
}

std::expected<CurrentProfile, Error> load_current_profile(Pool& pool, const ProfileAuthStore& store) {
  auto loaded = load_current_user(pool, store);
  if (loaded) return CurrentProfile{std::move(*loaded), std::nullopt};
  if (!tokens_held_by_keyring(loaded.error())) return std::unexpected(std::move(loaded.error()));
  auto row = TEMBREL_TRY(active_profile_row(pool));
  if (row) {
    row->access_token.clear();
    row->refresh_token.clear();
    row->token_expires_at.reset();
    row->refresh_token_expires_at.reset();
  }
  return CurrentProfile{std::move(row), loaded.error().keyring};
}

std::expected<void, Error> update_user_profile(Pool& pool, const User& u) {
  TEMBREL_TRY_VOID(pool.execute(
      "\n            UPDATE users\n"
      "            SET email = ?, name = ?, avatar = ?, role = ?, org_id = ?, org_name = ?,\n"
      "                member_id = ?, last_used_at = COALESCE(?, last_used_at)\n"
      "            WHERE id = ?\n            ",
      {u.email, u.name, opt(u.avatar), u.role, opt(u.org_id), opt(u.org_name), opt(u.member_id), opt(u.last_used_at),
       u.id}));
  return {};
}

std::string remote_user_display_name(const RemoteUserNames& r) {
  if (r.name) {
    auto t = util::trim_unicode(*r.name);
    if (!t.empty()) return std::string(t);
  }
  std::string out;
  for (const auto* part : {&r.firstName, &r.lastName}) {
    if (!*part) continue;
    auto t = util::trim_unicode(**part);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

std::expected<void, Error> deactivate_active_users(Pool& pool, const ProfileAuthStore& store) {
  auto rows = TEMBREL_TRY(pool.fetch_rows("SELECT remote_id FROM users WHERE is_active = 1"));
  for (const auto& row : rows) {
    auto key = TEMBREL_TRY(row.lenient_opt_text("remote_id"));
    if (key) (void)store.remove(*key);  // failures do not stop sign-out
  }
  TEMBREL_TRY_VOID(pool.execute(
      "UPDATE users\n"
      "             SET is_active = 0,\n"
      "                 access_token = '',\n"
      "                 refresh_token = '',\n"
      "                 token_expires_at = NULL,\n"
      "                 refresh_token_expires_at = NULL\n"
      "             WHERE is_active = 1"));
  return {};
}

std::expected<User, Error> store_signed_in_user(Pool& pool, const SignedInUser& v) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto tx = TEMBREL_TRY(Transaction::begin(*conn));
  TEMBREL_TRY_VOID(conn->execute(kDeactivateAllUsersSql));
  TEMBREL_TRY_VOID(conn->execute(kUpsertSignedInUserSql, {v.remote_id, v.email, v.name, opt(v.avatar), v.role,
                                                          std::string(), std::string(), v.created_at, opt(v.org_id),
                                                          opt(v.org_name), Null{}, Null{}, opt(v.member_id),
                                                          v.last_used_at}));
  auto st = TEMBREL_TRY(conn->prepare(kUserByRemoteIdSql));
  TEMBREL_TRY_VOID(st.bind_all({v.remote_id}));
  const bool has_row = TEMBREL_TRY(st.step());
  if (!has_row) return std::unexpected(Error::other("no rows returned by a query that expected to return at least one row"));
  auto user = TEMBREL_TRY(user_from_row(st));
  st.reset();
  TEMBREL_TRY_VOID(tx.commit());
  return user;
}

}  // namespace tembrel::db::models
