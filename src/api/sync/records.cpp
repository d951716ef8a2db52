#include "api/sync/records.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

#include "util/crypto.hpp"
#include "util/json_record.hpp"
#include "util/unicode.hpp"

namespace tembrel::api::sync {
namespace {

using util::json::Json;
using util::json::JsonError;
using util::json::ObjectReader;
using util::json::RecordReader;
using util::json::quote;

// ---- writing ----

// Member names are plain ASCII constants: written as they are.
void member(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out += key;
  out += "\":";
}

void text_member(std::string& out, bool& first, std::string_view key, std::string_view value) {
  member(out, first, key);
  util::json::append_quoted(out, value);
}

void int_member(std::string& out, bool& first, std::string_view key, std::int64_t value) {
  member(out, first, key);
  out += std::to_string(value);
}

void write_app_activity(std::string& out, const AppActivityEntry& a) {
  bool first = true;
  out.push_back('{');
  text_member(out, first, "appName", a.appName);
  text_member(out, first, "windowTitle", a.windowTitle);
  member(out, first, "url");
  if (a.url)
    util::json::append_quoted(out, *a.url);
  else
    out += "null";
  int_member(out, first, "durationSeconds", a.durationSeconds);
  text_member(out, first, "startedAt", a.startedAt);
  out.push_back('}');
}

void write_network(std::string& out, const SyncNetwork& n) {
  bool first = true;
  out.push_back('{');
  if (n.ip) text_member(out, first, "ip", *n.ip);
  if (n.mac) text_member(out, first, "mac", *n.mac);
  if (n.unavailabilityReason) text_member(out, first, "unavailabilityReason", *n.unavailabilityReason);
  out.push_back('}');
}

void write_entry(std::string& out, const SyncTimeEntry& e) {
  bool first = true;
  out.push_back('{');
  text_member(out, first, "projectId", e.projectId);
  text_member(out, first, "startedAt", e.startedAt);
  text_member(out, first, "endedAt", e.endedAt);
  if (e.startedAtLocalDate) text_member(out, first, "startedAtLocalDate", *e.startedAtLocalDate);
  int_member(out, first, "durationSeconds", e.durationSeconds);
  int_member(out, first, "activityPercent", e.activityPercent);
  int_member(out, first, "keyboardActivityPercent", e.keyboardActivityPercent);
  int_member(out, first, "mouseActivityPercent", e.mouseActivityPercent);
  member(out, first, "appActivity");
  out.push_back('[');
  for (std::size_t i = 0; i < e.appActivity.size(); ++i) {
    if (i) out.push_back(',');
    write_app_activity(out, e.appActivity[i]);
  }
  out.push_back(']');
  if (e.clientId) text_member(out, first, "clientId", *e.clientId);
  text_member(out, first, "type", e.type);
  if (e.network) {
    member(out, first, "network");
    write_network(out, *e.network);
  }
  out.push_back('}');
}

// A generic body: the members come out in ascending byte order of their names, whatever order
// they were gathered in. Values are already JSON texts.
std::string sorted_object(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    member(out, first, k);
    out += v;
  }
  out.push_back('}');
  return out;
}

// ---- reading ----

// One member that may come under either of two names; both present is a key given twice.
const Json* aliased(RecordReader& r, std::string_view key, std::string_view alias) {
  const Json* a = r.find(key);
  const Json* b = r.find(alias);
  if (a && b) {
    r.fail(util::json::duplicate_field(key));
    return nullptr;
  }
  return a ? a : b;
}

// The upload state: a boolean, a status word ("SYNCED", "UPLOADED") or null.
std::expected<bool, JsonError> read_status_or_bool(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "SYNCED" || s == "UPLOADED";
  }
  return std::unexpected(util::json::invalid_type(v, "a boolean or a status text"));
}

}  // namespace
}  // namespace tembrel::api::sync

namespace tembrel::util::json {

using api::sync::SyncEntryResult;
using api::sync::SyncErrorResponse;

template <>
struct JsonRead<SyncErrorResponse> {
  static std::expected<SyncErrorResponse, JsonError> read(const Json& v) {
    SyncErrorResponse e;
    RecordReader r(v, "struct SyncErrorResponse");
    r.required("code", e.code).or_default("message", e.message).or_default("retryable", e.retryable);
    return r.finish(std::move(e));
  }
};

template <>
struct JsonRead<SyncEntryResult> {
  static std::expected<SyncEntryResult, JsonError> read(const Json& v) {
    SyncEntryResult e;
    RecordReader r(v, "struct SyncEntryResult");
    r.or_default("clientId", e.clientId);
    if (const Json* id = api::sync::aliased(r, "timeEntryId", "id")) r.take(read_string(*id), e.timeEntryId);
    if (const Json* st = api::sync::aliased(r, "synced", "status")) r.take(api::sync::read_status_or_bool(*st), e.synced);
    r.or_default("deduped", e.deduped)
        .or_default("startedAt", e.startedAt)
        .optional("reason", e.reason)
        .optional("normalizedDurationSeconds", e.normalizedDurationSeconds)
        .optional("error", e.error);
    return r.finish(std::move(e));
  }
};

}  // namespace tembrel::util::json

namespace tembrel::api::sync {
namespace {

template <class T, class F>
std::expected<T, std::string> read_body(std::string_view body, F&& read) {
  auto tree = util::json::parse_strict(body);
  if (!tree) return std::unexpected(tree.error().text());
  auto value = read(*tree);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

constexpr std::array<std::string_view, 4> kScreenshotFields{"url", "deduped", "canonicalTakenAt", "error"};
constexpr std::array<std::string_view, 3> kNoteFields{"noteId", "deduped", "error"};

}  // namespace

std::string sync_time_entries_body(const ClientInfo& client, const std::vector<SyncTimeEntry>& entries) {
  std::string out;
  out.reserve(128);
  bool first = true;
  out.push_back('{');
  text_member(out, first, "deviceId", client.device_id);
  text_member(out, first, "clientVersion", client.client_version);
  text_member(out, first, "os", client.os);
  member(out, first, "entries");
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    write_entry(out, entries[i]);
  }
  out += "]}";
  return out;
}

std::string idle_period_body(const ClientInfo& client, const IdlePeriodUpload& p) {
  return sorted_object({
      {"deviceId", quote(client.device_id)},
      {"clientVersion", quote(client.client_version)},
      {"os", quote(client.os)},
      {"clientIdleId", quote(p.client_idle_id)},
      {"startedAt", quote(p.started_at)},
      {"endedAt", quote(p.ended_at)},
      {"durationSeconds", std::to_string(p.duration_secs)},
  });
}

std::string note_body(const ClientInfo& client, const NoteUpload& n) {
  return sorted_object({
      {"deviceId", quote(client.device_id)},
      {"clientVersion", quote(client.client_version)},
      {"os", quote(client.os)},
      {"clientNoteId", quote(n.client_note_id)},
      {"projectId", quote(n.project_id)},
      {"content", quote(n.content)},
      {"createdAt", quote(n.created_at)},
  });
}

std::string_view screenshot_content_type(std::string_view name) {
  return name.ends_with(".jpg") || name.ends_with(".jpeg") ? "image/jpeg" : "image/png";
}

std::string screenshot_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "." || name == "/") return {};
  return util::to_valid_utf8(name);
}

std::string new_multipart_boundary() {
  std::array<std::uint8_t, 32> bytes{};
  util::random_bytes(bytes);
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out.push_back('-');
    out += util::to_hex(std::span<const std::uint8_t>(bytes.data() + i * 8, 8));
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = util::sha256(bytes);
  return util::to_hex(digest);
}

MultipartBody screenshot_multipart_body(const ClientInfo& client, const ScreenshotUpload& shot,
                                        std::string_view file_bytes, std::string_view boundary) {
  // A quotation mark or line break in a file name would end the header early: escaped as
  // browsers do. Names the capture writes have none.
  std::string filename;
  for (char c : screenshot_file_name(shot.file_path)) {
    if (c == '"') filename += "%22";
    else if (c == '\r') filename += "%0D";
    else if (c == '\n') filename += "%0A";
    else filename.push_back(c);
  }
  MultipartBody body;
  body.content_type = "multipart/form-data; boundary=" + std::string(boundary);
  std::string& out = body.bytes;
  out.reserve(file_bytes.size() + 1024);
  auto open_part = [&](std::string_view name) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += name;
    out += "\"";
  };
  open_part("file");
  out += "; filename=\"" + filename + "\"\r\nContent-Type: ";
  out += screenshot_content_type(screenshot_file_name(shot.file_path));
  out += "\r\n\r\n";
  out += file_bytes;
  out += "\r\n";
  auto text_part = [&](std::string_view name, std::string_view value) {
    open_part(name);
    out += "\r\n\r\n";
    out += value;
    out += "\r\n";
  };
  text_part("deviceId", client.device_id);
  text_part("clientVersion", client.client_version);
  text_part("os", client.os);
  text_part("clientScreenshotId", shot.client_screenshot_id);
  text_part("takenAt", shot.taken_at);
  text_part("activityPercent", std::to_string(shot.activity_percent));
  text_part("keyboardActivityPercent", std::to_string(shot.keyboard_percent));
  text_part("mouseActivityPercent", std::to_string(shot.mouse_percent));
  text_part("sha256", sha256_hex(file_bytes));
  out += "--";
  out += boundary;
  out += "--\r\n";
  return body;
}

std::expected<SyncTimeEntriesResponse, std::string> read_sync_time_entries_response(std::string_view body) {
  return read_body<SyncTimeEntriesResponse>(body, [](const Json& v) {
    SyncTimeEntriesResponse out;
    RecordReader r(v, "struct SyncTimeEntriesResponse");
    r.required("entries", out.entries).or_default("synced", out.synced).or_default("failed", out.failed)
        .optional("requestId", out.requestId);
    return r.finish(std::move(out));
  });
}

std::expected<IdlePeriodResponse, std::string> read_idle_period_response(std::string_view body) {
  return read_body<IdlePeriodResponse>(body, [](const Json& v) {
    IdlePeriodResponse out;
    RecordReader r(v, "struct IdlePeriodResponse");
    r.optional("idlePeriodId", out.idlePeriodId)
        .or_default("deduped", out.deduped)
        .optional("normalizedDurationSeconds", out.normalizedDurationSeconds)
        .optional("error", out.error);
    return r.finish(std::move(out));
  });
}

std::expected<ScreenshotResponse, std::string> read_screenshot_response(std::string_view body) {
  return read_body<ScreenshotResponse>(body, [](const Json& v) {
    ScreenshotResponse out;
    RecordReader r(ObjectReader::open_record(v, "struct ScreenshotResponse", kScreenshotFields));
    r.or_default("url", out.url).or_default("deduped", out.deduped);
    if (const Json* t = aliased(r, "canonicalTakenAt", "takenAt"); t && !t->is_null())
      r.take(util::json::read_string(*t), out.canonicalTakenAt);
    r.optional("error", out.error);
    return r.finish(std::move(out));
  });
}

std::expected<NoteResponse, std::string> read_note_response(std::string_view body) {
  return read_body<NoteResponse>(body, [](const Json& v) {
    NoteResponse out;
    RecordReader r(ObjectReader::open_record(v, "struct NoteResponse", kNoteFields));
    r.optional("noteId", out.noteId).or_default("deduped", out.deduped).optional("error", out.error);
    return r.finish(std::move(out));
  });
}

}  // namespace tembrel::api::sync
