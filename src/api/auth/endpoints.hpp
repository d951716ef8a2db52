#pragma once
// The account calls of the service: user record, token refresh, organisations, membership,
// the sign-in code exchange, session revocation and the effective tracking settings.
// Every call is blocking (run it on the blocking pool), builds its own client and keeps nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/error.hpp"
#include "db/models/tracking_settings.hpp"
#include "util/json.hpp"

namespace tembrel::api::auth {

inline constexpr std::string_view kLogTarget = "tembrel_lib::api::auth";
inline constexpr std::string_view kMemberMeTemplate = "/organizations/{orgId}/members/me";
inline constexpr std::string_view kMemberSettingsTemplate = "/organizations/{orgId}/members/settings/me";

struct RemoteUser {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
  std::optional<std::string> avatar;
  std::string role;
  std::optional<std::string> createdAt;
  bool operator==(const RemoteUser&) const = default;
};

struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> refresh_token_expires_in;
};

struct LoginResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> refresh_token_expires_in;
  RemoteUser user;
};

struct RemoteOrganization {
  std::string id;
  std::string name;
  bool operator==(const RemoteOrganization&) const = default;
};

struct RemoteMemberProject {
  std::string id;
  std::string name;
  std::optional<std::string> status;
  bool operator==(const RemoteMemberProject&) const = default;
};

struct RemoteMemberMe {
  std::string id;
  std::vector<RemoteMemberProject> projects;
};

// GET /users/{userId}
std::expected<RemoteUser, ApiError> fetch_remote_user(const ApiConfig& config, std::string_view access_token,
                                                      std::string_view user_id);
// POST /auth/refresh, no bearer token
std::expected<RefreshResponse, ApiError> refresh_access_token(const ApiConfig& config, std::string_view refresh_token);
// POST /auth/desktop/token, no bearer token
std::expected<LoginResponse, ApiError> exchange_desktop_code(const ApiConfig& config, std::string_view code,
                                                             std::string_view code_verifier);
// POST /auth/logout; any 2xx is success and the body is not read.
std::expected<void, ApiError> revoke_session(const ApiConfig& config, std::string_view access_token,
                                             std::string_view refresh_token);

// GET /organizations
std::expected<std::vector<RemoteOrganization>, std::string> fetch_organizations(const ApiConfig& config,
                                                                                std::string_view access_token);
// GET /organizations/{orgId}/members/me
std::expected<RemoteMemberMe, std::string> fetch_member_me(const ApiConfig& config, std::string_view access_token,
                                                           std::string_view org_id);

// The effective settings answer as decoded, before conversion.
struct RemoteTrackingToggles {
  bool screenshots = true;
  bool idleDetection = true;
  bool appTracking = true;
};

struct RemoteEffectiveTrackingSettings {
  std::uint64_t screenshotIntervalMinutes = 10;
  std::optional<std::uint64_t> amountOfScreenshotsPerInterval;
  std::uint64_t idleTimeoutSeconds = 300;
  std::optional<bool> appTrackingEnabled;
  std::optional<bool> screenshotsEnabled;
  db::models::KeepIdleMode keepIdleTime = db::models::KeepIdleMode::PROMPT;
  std::optional<bool> fullUrlTrackingEnabled;
  bool requireNotes = false;
  bool locationTrackingEnabled = false;
  std::optional<RemoteTrackingToggles> tracking;
  db::models::TrackingPolicy policy;
  db::models::AllowedApps allowedApps = db::models::AllowedApps::ALL;
};

db::models::TrackingSettings convert_effective_settings(const RemoteEffectiveTrackingSettings& remote);

// GET /organizations/{orgId}/members/settings/me, converted; logs its outcome.
std::expected<db::models::TrackingSettings, std::string> fetch_effective_settings(const ApiConfig& config,
                                                                                  std::string_view access_token,
                                                                                  std::string_view org_id);

}  // namespace tembrel::api::auth

// The answers' readers: members by exact name, unknown members skipped, absent optional members
// (and null ones, where the record allows) as nothing.
namespace tembrel::util::json {

template <>
struct JsonRead<api::auth::RemoteUser> {
  static std::expected<api::auth::RemoteUser, JsonError> read(const Json& v);
};
template <>
struct JsonRead<api::auth::RefreshResponse> {
  static std::expected<api::auth::RefreshResponse, JsonError> read(const Json& v);
};
// The tokens of a refresh answer and a "user".
template <>
struct JsonRead<api::auth::LoginResponse> {
  static std::expected<api::auth::LoginResponse, JsonError> read(const Json& v);
};
template <>
struct JsonRead<api::auth::RemoteOrganization> {
  static std::expected<api::auth::RemoteOrganization, JsonError> read(const Json& v);
};
template <>
struct JsonRead<api::auth::RemoteMemberProject> {
  static std::expected<api::auth::RemoteMemberProject, JsonError> read(const Json& v);
};
// "projects" may be absent (none), not null.
template <>
struct JsonRead<api::auth::RemoteMemberMe> {
  static std::expected<api::auth::RemoteMemberMe, JsonError> read(const Json& v);
};
template <>
struct JsonRead<api::auth::RemoteTrackingToggles> {
  static std::expected<api::auth::RemoteTrackingToggles, JsonError> read(const Json& v);
};
// Absent members take the record's defaults; present ones, null included, must be of their type,
// except the nullable options and "tracking".
template <>
struct JsonRead<api::auth::RemoteEffectiveTrackingSettings> {
  static std::expected<api::auth::RemoteEffectiveTrackingSettings, JsonError> read(const Json& v);
};

}  // namespace tembrel::util::json
