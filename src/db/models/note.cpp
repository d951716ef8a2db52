#include "db/models/note.hpp"

#include <nlohmann/json.hpp>

#include "db/models/sync_state.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kInsertNoteSql =
    "INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at, synced, sync_attempts) "
    "VALUES (?, ?, ?, ?, ?, 0, 0) RETURNING *";
constexpr std::string_view kNotesSinceSql =
    "SELECT * FROM notes WHERE profile_id = ? AND created_at >= ? ORDER BY created_at DESC, id DESC";
// The unsent notes by their own index: the member's index would walk every note they ever wrote.
constexpr std::string_view kPendingNotesSql =
    "SELECT * FROM notes WHERE synced = 0 AND +profile_id = ? AND sync_attempts < ? ORDER BY created_at ASC, id ASC";
constexpr std::string_view kMarkNoteSyncedSql = "UPDATE notes SET synced = 1, remote_id = ? WHERE id = ?";
constexpr std::string_view kMarkNoteOnServerSql = "UPDATE notes SET synced = 1 WHERE id = ?";
constexpr std::string_view kCountNoteAttemptSql = "UPDATE notes SET sync_attempts = sync_attempts + 1 WHERE id = ?";
constexpr std::string_view kResetStuckNotesSql =
    "UPDATE notes SET sync_attempts = 0 WHERE synced = 0 AND profile_id = ? AND sync_attempts >= ?";

}  // namespace

std::expected<Note, Error> note_from_row(const Row& row) {
  Note n;
  n.id = TEMBREL_TRY(row.get_i64("id"));
  n.client_note_id = TEMBREL_TRY(row.get_text("client_note_id"));
  n.profile_id = TEMBREL_TRY(row.get_i64("profile_id"));
  n.project_id = TEMBREL_TRY(row.get_text("project_id"));
  n.content = TEMBREL_TRY(row.get_text("content"));
  n.created_at = TEMBREL_TRY(row.get_text("created_at"));
  n.synced = TEMBREL_TRY(row.get_i64("synced"));
  n.sync_attempts = TEMBREL_TRY(row.get_i64("sync_attempts"));
  n.remote_id = TEMBREL_TRY(row.get_opt_text("remote_id"));
  return n;
}

nlohmann::ordered_json note_to_json(const Note& n) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = n.id;
  j["client_note_id"] = n.client_note_id;
  j["profile_id"] = n.profile_id;
  j["project_id"] = n.project_id;
  j["content"] = n.content;
  j["created_at"] = n.created_at;
  j["synced"] = n.synced;
  j["sync_attempts"] = n.sync_attempts;
  j["remote_id"] = n.remote_id ? nlohmann::ordered_json(*n.remote_id) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<Note, Error> insert_note(Pool& pool, const NewNote& note) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto st = TEMBREL_TRY(conn->prepare(kInsertNoteSql));
  TEMBREL_TRY_VOID(st.bind_all({note.client_note_id, note.profile_id, note.project_id, note.content, note.created_at}));
  const bool has_row = TEMBREL_TRY(st.step());
  if (!has_row) return std::unexpected(Error::invalid_data("the stored note was not returned"));
  auto stored = note_from_row(st);
  // The insert is committed when the statement has run to its end; a failure there means the
  // note was not stored.
  TEMBREL_TRY_VOID(st.run());
  return stored;
}

std::expected<std::vector<Note>, Error> list_notes_since(Pool& pool, std::int64_t profile_id, const std::string& since) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto st = TEMBREL_TRY(conn->prepare(kNotesSinceSql));
  TEMBREL_TRY_VOID(st.bind_all({profile_id, since}));
  std::vector<Note> out;
  for (;;) {
    const bool has_row = TEMBREL_TRY(st.step());
    if (!has_row) break;
    out.push_back(TEMBREL_TRY(note_from_row(st)));
  }
  return out;
}

std::expected<std::vector<PendingNote>, Error> pending_notes(Pool& pool, std::int64_t profile_id) {
  return rows_as(pool.fetch_rows(kPendingNotesSql, {profile_id, MAX_SYNC_ATTEMPTS}),
                 [](const FetchedRow& row) -> std::expected<PendingNote, Error> {
                   PendingNote n;
                   n.id = TEMBREL_TRY(row.get_i64("id"));
                   n.client_note_id = TEMBREL_TRY(row.get_text("client_note_id"));
                   n.project_id = TEMBREL_TRY(row.get_text("project_id"));
                   n.content = TEMBREL_TRY(row.get_text("content"));
                   n.created_at = TEMBREL_TRY(row.get_text("created_at"));
                   return n;
                 });
}

std::expected<std::int64_t, Error> mark_note_synced(Pool& pool, std::int64_t note_id, const std::string& remote_id) {
  return pool.execute(kMarkNoteSyncedSql, {remote_id, note_id});
}

std::expected<std::int64_t, Error> mark_note_on_server(Pool& pool, std::int64_t note_id) {
  return pool.execute(kMarkNoteOnServerSql, {note_id});
}

std::expected<std::int64_t, Error> count_note_attempt(Pool& pool, std::int64_t note_id) {
  return pool.execute(kCountNoteAttemptSql, {note_id});
}

std::expected<std::int64_t, Error> reset_stuck_note_attempts(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kResetStuckNotesSql, {profile_id, MAX_SYNC_ATTEMPTS});
}

std::vector<NamedStatement> note_statements() {
  return {TEMBREL_NAMED_SQL(kInsertNoteSql),
          TEMBREL_NAMED_SQL(kNotesSinceSql),
          TEMBREL_NAMED_SQL(kPendingNotesSql),
          TEMBREL_NAMED_SQL(kMarkNoteSyncedSql),
          TEMBREL_NAMED_SQL(kMarkNoteOnServerSql),
          TEMBREL_NAMED_SQL(kCountNoteAttemptSql),
          TEMBREL_NAMED_SQL(kResetStuckNotesSql)};
}

}  // namespace tembrel::db::models
