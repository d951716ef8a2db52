#include "api/sync/sync_api.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "util/log.hpp"

#include "util/runtime/runtime.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace tembrel::api::sync {

std::string sync_v2_url(std::string_view base) { return std::string(base) + std::string(kSyncV2Path); }
std::string idle_periods_url(std::string_view base, std::string_view id) {
  return std::string(base) + "/desktop/time-entries/" + util::encode_component(id) + "/idle-periods";
}
std::string screenshots_url(std::string_view base, std::string_view id) {
  return std::string(base) + "/desktop/time-entries/" + util::encode_component(id) + "/screenshots";
}
std::string notes_url(std::string_view base) { return std::string(base) + std::string(kNotesPath); }

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

HttpRequest upload_request(std::string url, std::string_view access_token, std::string content_type, std::string body) {
  HttpRequest r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  // The machinery refuses a token with control characters before anything is sent.
  r.bearer_token = std::string(access_token);
  return r;
}

// The outcome rules shared by the uploads: a 2xx body read strictly, any other status logged
// in full and turned into an Http error, everything else a Transport error.
template <class T, class Reader>
std::expected<T, ApiError> exchange(const HttpClient& client, const HttpRequest& request, std::string_view error_log,
                                    Reader&& read) {
  auto response = client.send(request);
  if (!response) return std::unexpected(ApiError::transport(response.error().text()));
  if (!is_success_status(response->status)) {
    const std::string text = util::to_valid_utf8(response->body);
    log::write(log::Level::Error, kLogTarget, std::string(error_log) + text);
    return std::unexpected(api_error_from_response(response->status, text));
  }
  auto decoded = read(response->body);
  if (!decoded) return std::unexpected(ApiError::transport(std::string(kDecodeErrorText)));
  return std::move(*decoded);
}

constexpr std::string_view kJson = "application/json";

}  // namespace

bool probe(const ApiConfig& config, const HttpClient& client) {
  HttpRequest r;
  r.method = Method::Get;
  r.url = config.api_base_url;
  r.time_limit = kProbeTimeLimit;
  return client.send(r).has_value();
}

std::expected<SyncTimeEntriesResponse, ApiError> post_sync_time_entries(const ApiConfig& config,
                                                                        const HttpClient& client,
                                                                        std::string_view access_token,
                                                                        const ClientInfo& info,
                                                                        const std::vector<SyncTimeEntry>& entries) {
  auto request = upload_request(sync_v2_url(config.api_base_url), access_token, std::string(kJson),
                                sync_time_entries_body(info, entries));
  return exchange<SyncTimeEntriesResponse>(client, request, "[sync] server error response body: ",
                                           read_sync_time_entries_response);
}

std::expected<IdlePeriodResponse, ApiError> post_idle_period(const ApiConfig& config, const HttpClient& client,
                                                             std::string_view access_token, const ClientInfo& info,
                                                             const IdlePeriodUpload& period) {
  auto request = upload_request(idle_periods_url(config.api_base_url, period.time_entry_id), access_token,
                                std::string(kJson), idle_period_body(info, period));
  return exchange<IdlePeriodResponse>(client, request, "[sync] idle period upload error body: ",
                                      read_idle_period_response);
}

std::expected<ScreenshotResponse, ApiError> post_screenshot(const ApiConfig& config, const HttpClient& client,
                                                            std::string_view access_token, const ClientInfo& info,
                                                            const ScreenshotUpload& shot, std::string_view file_bytes) {
  auto body = screenshot_multipart_body(info, shot, file_bytes, new_multipart_boundary());
  auto request = upload_request(screenshots_url(config.api_base_url, shot.time_entry_id), access_token,
                                std::move(body.content_type), std::move(body.bytes));
  return exchange<ScreenshotResponse>(client, request, "[sync] screenshot upload error body: ",
                                      read_screenshot_response);
}

std::expected<NoteResponse, ApiError> post_note(const ApiConfig& config, const HttpClient& client,
                                                std::string_view access_token, const ClientInfo& info,
                                                const NoteUpload& note) {
  auto request = upload_request(notes_url(config.api_base_url), access_token, std::string(kJson), note_body(info, note));
  return exchange<NoteResponse>(client, request, "[sync] note upload error body: ", read_note_response);
}

Task<bool> HttpSyncApi::connectivity_probe(const HttpClient& client) const {
  co_return co_await util::runtime::run_blocking([&] { return probe(config_, client); });
}

Task<std::expected<auth::RefreshResponse, ApiError>> HttpSyncApi::refresh_access_token(std::string refresh_token) const {
  co_return co_await util::runtime::run_blocking([&] { return auth::refresh_access_token(config_, refresh_token); });
}

Task<std::expected<SyncTimeEntriesResponse, ApiError>> HttpSyncApi::sync_time_entries(
    const HttpClient& client, std::string access_token, const ClientInfo& info,
    std::vector<SyncTimeEntry> entries) const {
  co_return co_await util::runtime::run_blocking(
      [&] { return post_sync_time_entries(config_, client, access_token, info, entries); });
}

Task<std::expected<IdlePeriodResponse, ApiError>> HttpSyncApi::upload_idle_period(const HttpClient& client,
                                                                                   std::string access_token,
                                                                                   const ClientInfo& info,
                                                                                   const IdlePeriodUpload& period) const {
  co_return co_await util::runtime::run_blocking(
      [&] { return post_idle_period(config_, client, access_token, info, period); });
}

Task<std::expected<ScreenshotResponse, ApiError>> HttpSyncApi::upload_screenshot(const HttpClient& client,
                                                                                 std::string access_token,
                                                                                 const ClientInfo& info,
                                                                                 const ScreenshotUpload& shot) const {
  std::expected<std::string, std::string> bytes = std::unexpected(std::string(kBackgroundTaskFailedText));
  try {
    bytes = co_await util::runtime::run_blocking([&] { return read_whole_file(shot.file_path); });
  } catch (const std::exception&) {
    // The read did not complete (out of memory for a huge file, a pool shutting down).
  }
  if (!bytes) co_return std::unexpected(ApiError::transport(std::move(bytes).error()));
  co_return co_await util::runtime::run_blocking(
      [&] { return post_screenshot(config_, client, access_token, info, shot, *bytes); });
}

Task<std::expected<NoteResponse, ApiError>> HttpSyncApi::upload_note(const HttpClient& client,
                                                                     std::string access_token, const ClientInfo& info,
                                                                     const NoteUpload& note) const {
  co_return co_await util::runtime::run_blocking([&] { return post_note(config_, client, access_token, info, note); });
}

}  // namespace tembrel::api::sync
