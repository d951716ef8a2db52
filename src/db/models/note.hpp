#pragma once
// Work notes (the notes table): the record, its JSON form, the statements of the note commands and
// those of the upload and the sign-out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

struct Note {
  std::int64_t id = 0;
  std::string client_note_id;
  std::int64_t profile_id = 0;
  std::string project_id;
  std::string content;
  std::string created_at;
  std::int64_t synced = 0;
  std::int64_t sync_attempts = 0;
  std::optional<std::string> remote_id;
  bool operator==(const Note&) const = default;
};

std::expected<Note, Error> note_from_row(const Row& row);
// The nine members in field order, snake_case; `remote_id` null until uploaded.
nlohmann::ordered_json note_to_json(const Note& n);

struct NewNote {
  std::string client_note_id;
  std::int64_t profile_id = 0;
  std::string project_id;
  std::string content;
  std::string created_at;
};

// Stores a new note (pending upload, no attempts) and answers the stored row. Storing and reading
// back are one statement, so a note that was stored is never reported as a failure (a retry
// after such a report would store it twice).
std::expected<Note, Error> insert_note(Pool& pool, const NewNote& note);

// The profile's notes created at or after `since` (compared as texts), newest first, the higher
// id first within one second.
std::expected<std::vector<Note>, Error> list_notes_since(Pool& pool, std::int64_t profile_id, const std::string& since);

// ---- the upload's reads and marks ----

// An unsent note with attempts left, as the upload sends it.
struct PendingNote {
  std::int64_t id = 0;
  std::string client_note_id;
  std::string project_id;
  std::string content;
  std::string created_at;
};
// The profile's pending notes, oldest first, the lower id first within one second.
std::expected<std::vector<PendingNote>, Error> pending_notes(Pool& pool, std::int64_t profile_id);

// Accepted under the service's id; already on the service (no id of its own); one more failed upload.
std::expected<std::int64_t, Error> mark_note_synced(Pool& pool, std::int64_t note_id, const std::string& remote_id);
std::expected<std::int64_t, Error> mark_note_on_server(Pool& pool, std::int64_t note_id);
std::expected<std::int64_t, Error> count_note_attempt(Pool& pool, std::int64_t note_id);
// A fresh attempt count for the profile's unsent notes that ran out.
std::expected<std::int64_t, Error> reset_stuck_note_attempts(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models
