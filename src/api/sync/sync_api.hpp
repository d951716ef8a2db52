#pragma once
// The six service operations of the sync actor behind one interface, so that tests can give
// the actor another implementation. HttpSyncApi speaks the service's REST API over the shared
// request machinery; it keeps nothing between calls and may be shared by any number of tasks.
//
// Every operation is lazy (nothing runs until it is awaited) and runs the blocking request on
// the blocking pool. The lent client, and the records passed by reference, must outlive the
// awaited call.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/endpoints.hpp"
#include "api/client.hpp"
#include "api/error.hpp"
#include "api/http_client.hpp"
#include "api/sync/records.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::api::sync {

using util::runtime::Task;

// Transport texts the callers classify on.
inline constexpr std::string_view kBuilderErrorText = "builder error";
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";
inline constexpr std::string_view kBackgroundTaskFailedText = "background task failed";

// Per-request limit of the connectivity probe.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{5'000};

// Upload addresses. The server id goes in percent-encoded as one path segment, so an id the
// service sends can never reach another path.
std::string sync_v2_url(std::string_view api_base_url);
std::string idle_periods_url(std::string_view api_base_url, std::string_view time_entry_id);
std::string screenshots_url(std::string_view api_base_url, std::string_view time_entry_id);
std::string notes_url(std::string_view api_base_url);

// "<system message> (os error <errno>)" of a failed file operation.
std::string os_error_text(int error_number);

// Reads a whole file; the error is the os_error_text of the failure.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

class SyncApi {
 public:
  virtual ~SyncApi() = default;

  // GET of the base address with a 5-second limit and no bearer: true on any answer.
  virtual Task<bool> connectivity_probe(const HttpClient& client) const = 0;
  // The account API's token refresh, on a client of its own; its result unchanged.
  virtual Task<std::expected<auth::RefreshResponse, ApiError>> refresh_access_token(
      std::string refresh_token) const = 0;
  virtual Task<std::expected<SyncTimeEntriesResponse, ApiError>> sync_time_entries(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      std::vector<SyncTimeEntry> entries) const = 0;
  virtual Task<std::expected<IdlePeriodResponse, ApiError>> upload_idle_period(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const IdlePeriodUpload& period) const = 0;
  virtual Task<std::expected<ScreenshotResponse, ApiError>> upload_screenshot(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const ScreenshotUpload& shot) const = 0;
  virtual Task<std::expected<NoteResponse, ApiError>> upload_note(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const NoteUpload& note) const = 0;
};

class HttpSyncApi final : public SyncApi {
 public:
  // Only where the service is; the client is lent by the caller on every call.
  explicit HttpSyncApi(ApiConfig config) : config_(std::move(config)) {}

  Task<bool> connectivity_probe(const HttpClient& client) const override;
  Task<std::expected<auth::RefreshResponse, ApiError>> refresh_access_token(std::string refresh_token) const override;
  Task<std::expected<SyncTimeEntriesResponse, ApiError>> sync_time_entries(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      std::vector<SyncTimeEntry> entries) const override;
  Task<std::expected<IdlePeriodResponse, ApiError>> upload_idle_period(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const IdlePeriodUpload& period) const override;
  Task<std::expected<ScreenshotResponse, ApiError>> upload_screenshot(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const ScreenshotUpload& shot) const override;
  Task<std::expected<NoteResponse, ApiError>> upload_note(
      const HttpClient& client, std::string access_token, const ClientInfo& info,
      const NoteUpload& note) const override;

  const ApiConfig& config() const { return config_; }

 private:
  ApiConfig config_;
};

// The blocking halves of the upload operations (the Task versions run these on the blocking
// pool): one request, the outcome rules of every upload, the operation's error-body log line.
std::expected<SyncTimeEntriesResponse, ApiError> post_sync_time_entries(const ApiConfig& config, const HttpClient& client,
                                                                        std::string_view access_token,
                                                                        const ClientInfo& info,
                                                                        const std::vector<SyncTimeEntry>& entries);
std::expected<IdlePeriodResponse, ApiError> post_idle_period(const ApiConfig& config, const HttpClient& client,
                                                             std::string_view access_token, const ClientInfo& info,
                                                             const IdlePeriodUpload& period);
// `file_bytes` is the file as read; the caller reads it (on the blocking pool) first.
std::expected<ScreenshotResponse, ApiError> post_screenshot(const ApiConfig& config, const HttpClient& client,
                                                            std::string_view access_token, const ClientInfo& info,
                                                            const ScreenshotUpload& shot, std::string_view file_bytes);
std::expected<NoteResponse, ApiError> post_note(const ApiConfig& config, const HttpClient& client,
                                                std::string_view access_token, const ClientInfo& info,
                                                const NoteUpload& note);
bool probe(const ApiConfig& config, const HttpClient& client);

}  // namespace tembrel::api::sync
