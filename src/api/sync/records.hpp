#pragma once
// What the uploads of tracked work send and what the service answers: the request records,
// their byte-exact JSON bodies, the hand-written multipart body of a screenshot, and the strict
// readers of the answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::api::sync {

inline constexpr std::string_view kLogTarget = "tembrel_lib::api::sync";

// Paths below the API base address; "{}" is the time entry's server id.
inline constexpr std::string_view kSyncV2Path = "/desktop/time-entries/sync-v2";
inline constexpr std::string_view kNotesPath = "/desktop/notes";

// What every upload says about the sending installation.
struct ClientInfo {
  std::string device_id;       // "deviceId"
  std::string client_version;  // "clientVersion"
  std::string os;              // "os"
  bool operator==(const ClientInfo&) const = default;
};

// ---- time entries ----

struct AppActivityEntry {
  std::string appName;
  std::string windowTitle;
  std::optional<std::string> url;  // written as null when absent
  std::int64_t durationSeconds = 0;
  std::string startedAt;
  bool operator==(const AppActivityEntry&) const = default;
};

struct SyncNetwork {
  std::optional<std::string> ip;
  std::optional<std::string> mac;
  std::optional<std::string> unavailabilityReason;
  bool operator==(const SyncNetwork&) const = default;
};

// One time slot, members in wire order.
struct SyncTimeEntry {
  std::string projectId;
  std::string startedAt;
  std::string endedAt;
  std::optional<std::string> startedAtLocalDate;
  std::int64_t durationSeconds = 0;
  std::int64_t activityPercent = 0;
  std::int64_t keyboardActivityPercent = 0;
  std::int64_t mouseActivityPercent = 0;
  std::vector<AppActivityEntry> appActivity;
  std::optional<std::string> clientId;
  std::string type;  // "WORK" or "BREAK"
  std::optional<SyncNetwork> network;
  bool operator==(const SyncTimeEntry&) const = default;
};

// The service's error object, as carried in the "error" member of the answers.
struct SyncErrorResponse {
  std::string code;  // required
  std::string message;
  bool retryable = false;
  bool operator==(const SyncErrorResponse&) const = default;
};

struct SyncEntryResult {
  std::string clientId;
  std::string timeEntryId;  // also read from "id"
  bool synced = false;      // also read from "status": true, "SYNCED" or "UPLOADED"
  bool deduped = false;
  std::string startedAt;
  std::optional<std::string> reason;
  std::optional<std::int64_t> normalizedDurationSeconds;
  std::optional<SyncErrorResponse> error;
  bool operator==(const SyncEntryResult&) const = default;
};

struct SyncTimeEntriesResponse {
  std::vector<SyncEntryResult> entries;  // required
  std::int64_t synced = 0;
  std::int64_t failed = 0;
  std::optional<std::string> requestId;
  bool operator==(const SyncTimeEntriesResponse&) const = default;
};

// ---- idle periods ----

struct IdlePeriodUpload {
  std::string time_entry_id;  // the slot's server id; travels only in the address
  std::string client_idle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
};

struct IdlePeriodResponse {
  std::optional<std::string> idlePeriodId;
  bool deduped = false;
  std::optional<std::int64_t> normalizedDurationSeconds;
  std::optional<SyncErrorResponse> error;
  bool operator==(const IdlePeriodResponse&) const = default;
};

// ---- screenshots ----

struct ScreenshotUpload {
  std::string time_entry_id;
  std::string client_screenshot_id;
  std::string file_path;
  std::string taken_at;  // sent exactly as stored
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
};

struct ScreenshotResponse {
  std::string url;
  bool deduped = false;
  std::optional<std::string> canonicalTakenAt;  // also read from "takenAt"
  std::optional<SyncErrorResponse> error;
  bool operator==(const ScreenshotResponse&) const = default;
};

// ---- notes ----

struct NoteUpload {
  std::string client_note_id;
  std::string project_id;
  std::string content;
  std::string created_at;
};

struct NoteResponse {
  std::optional<std::string> noteId;
  bool deduped = false;
  std::optional<SyncErrorResponse> error;
  bool operator==(const NoteResponse&) const = default;
};

// ---- bodies ----

// Compact JSON in the records' declared member order.
std::string sync_time_entries_body(const ClientInfo& client, const std::vector<SyncTimeEntry>& entries);
// Compact JSON with the members in ascending byte order of their names.
std::string idle_period_body(const ClientInfo& client, const IdlePeriodUpload& period);
std::string note_body(const ClientInfo& client, const NoteUpload& note);

// "image/jpeg" for a name ending in ".jpg" or ".jpeg" (case-sensitive), else "image/png".
std::string_view screenshot_content_type(std::string_view file_name);
// The final component of the path, invalid UTF-8 replaced; empty when there is none.
std::string screenshot_file_name(std::string_view file_path);
// Four random 64-bit numbers as 16 lowercase hex digits each, joined by hyphens.
std::string new_multipart_boundary();
// 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string bytes;
};
// The ten parts in their fixed order: file, deviceId, clientVersion, os, clientScreenshotId,
// takenAt, activityPercent, keyboardActivityPercent, mouseActivityPercent, sha256.
MultipartBody screenshot_multipart_body(const ClientInfo& client, const ScreenshotUpload& shot,
                                        std::string_view file_bytes, std::string_view boundary);

// ---- answers ----

// Strict but tolerant: unknown members skipped; a duplicated member, a null where a text,
// boolean or count is expected, a fraction or a wrong type refuses the whole answer. The error
// text says what was wrong (for tests and debug logs); callers only see "unreadable".
std::expected<SyncTimeEntriesResponse, std::string> read_sync_time_entries_response(std::string_view body);
std::expected<IdlePeriodResponse, std::string> read_idle_period_response(std::string_view body);
std::expected<ScreenshotResponse, std::string> read_screenshot_response(std::string_view body);
std::expected<NoteResponse, std::string> read_note_response(std::string_view body);

}  // namespace tembrel::api::sync
