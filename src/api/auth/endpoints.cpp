#include "api/auth/endpoints.hpp"

#include <algorithm>

#include "db/models/tracking_settings_json.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace tembrel::util::json {

using namespace api::auth;

std::expected<RemoteUser, JsonError> JsonRead<RemoteUser>::read(const Json& v) {
  RemoteUser u;
  RecordReader r(v, "struct RemoteUser");
  r.required("id", u.id)
      .required("email", u.email)
      .optional("name", u.name)
      .optional("firstName", u.firstName)
      .optional("lastName", u.lastName)
      .optional("avatar", u.avatar)
      .required("role", u.role)
      .optional("createdAt", u.createdAt);
  return r.finish(std::move(u));
}

std::expected<RefreshResponse, JsonError> JsonRead<RefreshResponse>::read(const Json& v) {
  RefreshResponse out;
  RecordReader r(v, "struct RefreshResponse");
  r.required("access_token", out.access_token)
      .required("refresh_token", out.refresh_token)
      .optional("expires_in", out.expires_in)
      .optional("refresh_token_expires_in", out.refresh_token_expires_in);
  return r.finish(std::move(out));
}

std::expected<LoginResponse, JsonError> JsonRead<LoginResponse>::read(const Json& v) {
  auto tokens = read_as<RefreshResponse>(v);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  LoginResponse out{std::move(tokens->access_token), std::move(tokens->refresh_token), tokens->expires_in,
                    tokens->refresh_token_expires_in, {}};
  RecordReader r(v, "struct LoginResponse");
  r.required("user", out.user);
  return r.finish(std::move(out));
}

std::expected<RemoteOrganization, JsonError> JsonRead<RemoteOrganization>::read(const Json& v) {
  RemoteOrganization o;
  RecordReader r(v, "struct RemoteOrganization");
  r.required("id", o.id).required("name", o.name);
  return r.finish(std::move(o));
}

std::expected<RemoteMemberProject, JsonError> JsonRead<RemoteMemberProject>::read(const Json& v) {
  RemoteMemberProject p;
  RecordReader r(v, "struct RemoteMemberProject");
  r.required("id", p.id).required("name", p.name).optional("status", p.status);
  return r.finish(std::move(p));
}

std::expected<RemoteMemberMe, JsonError> JsonRead<RemoteMemberMe>::read(const Json& v) {
  RemoteMemberMe m;
  RecordReader r(v, "struct RemoteMemberMe");
  r.required("id", m.id).or_default("projects", m.projects);
  return r.finish(std::move(m));
}

std::expected<RemoteTrackingToggles, JsonError> JsonRead<RemoteTrackingToggles>::read(const Json& v) {
  RemoteTrackingToggles t;
  RecordReader r(v, "struct RemoteTrackingToggles");
  r.or_default("screenshots", t.screenshots).or_default("idleDetection", t.idleDetection).or_default("appTracking", t.appTracking);
  return r.finish(t);
}

std::expected<RemoteEffectiveTrackingSettings, JsonError> JsonRead<RemoteEffectiveTrackingSettings>::read(const Json& v) {
  RemoteEffectiveTrackingSettings s;
  RecordReader r(v, "struct RemoteEffectiveTrackingSettings");
  r.or_default("screenshotIntervalMinutes", s.screenshotIntervalMinutes)
      .optional("amountOfScreenshotsPerInterval", s.amountOfScreenshotsPerInterval)
      .or_default("idleTimeoutSeconds", s.idleTimeoutSeconds)
      .optional("appTrackingEnabled", s.appTrackingEnabled)
      .optional("screenshotsEnabled", s.screenshotsEnabled)
      .or_default("keepIdleTime", s.keepIdleTime)
      .optional("fullUrlTrackingEnabled", s.fullUrlTrackingEnabled)
      .or_default("requireNotes", s.requireNotes)
      .or_default("locationTrackingEnabled", s.locationTrackingEnabled)
      .optional("tracking", s.tracking)
      .or_default("policy", s.policy)
      .or_default("allowedApps", s.allowedApps);
  return r.finish(std::move(s));
}

}  // namespace tembrel::util::json

namespace tembrel::api::auth {

using nlohmann::ordered_json;
namespace m = db::models;

namespace {

template <class T>
std::expected<HttpClient, T> client_or(const ApiConfig& config, auto to_error) {
  auto c = build_api_client(config);
  if (!c) return std::unexpected(to_error(c.error().text()));
  return std::move(*c);
}

const auto as_api_error = [](std::string text) { return ApiError::transport(std::move(text)); };
const auto as_text = [](std::string text) { return text; };

HttpRequest get_with_bearer(std::string url, std::string_view token) {
  HttpRequest r;
  r.method = Method::Get;
  r.url = std::move(url);
  r.bearer_token = std::string(token);
  return r;
}

}  // namespace

std::expected<RemoteUser, ApiError> fetch_remote_user(const ApiConfig& config, std::string_view access_token,
                                                      std::string_view user_id) {
  auto client = TEMBREL_TRY(client_or<ApiError>(config, as_api_error));
  auto req = get_with_bearer(config.api_base_url + "/users/" + util::encode_component(user_id), access_token);
  return call_api<RemoteUser>(client, req);
}

std::expected<RefreshResponse, ApiError> refresh_access_token(const ApiConfig& config, std::string_view refresh_token) {
  auto client = TEMBREL_TRY(client_or<ApiError>(config, as_api_error));
  ordered_json body;
  body["refreshToken"] = std::string(refresh_token);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/refresh", body);
  return call_api<RefreshResponse>(client, req);
}

std::expected<LoginResponse, ApiError> exchange_desktop_code(const ApiConfig& config, std::string_view code,
                                                             std::string_view code_verifier) {
  auto client = TEMBREL_TRY(client_or<ApiError>(config, as_api_error));
  ordered_json body;
  body["code"] = std::string(code);
  body["codeVerifier"] = std::string(code_verifier);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/desktop/token", body);
  return call_api<LoginResponse>(client, req);
}

std::expected<void, ApiError> revoke_session(const ApiConfig& config, std::string_view access_token,
                                             std::string_view refresh_token) {
  auto client = TEMBREL_TRY(client_or<ApiError>(config, as_api_error));
  ordered_json body;
  body["refreshToken"] = std::string(refresh_token);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/logout", body);
  req.bearer_token = std::string(access_token);
  auto response = send_for_api_error(client, req);
  if (!response) return std::unexpected(std::move(response).error());
  return {};
}

std::expected<std::vector<RemoteOrganization>, std::string> fetch_organizations(const ApiConfig& config,
                                                                                std::string_view access_token) {
  auto client = TEMBREL_TRY(client_or<std::string>(config, as_text));
  auto req = get_with_bearer(config.api_base_url + "/organizations", access_token);
  return call_text<std::vector<RemoteOrganization>>(client, req, "Failed to fetch organizations: ");
}

std::expected<RemoteMemberMe, std::string> fetch_member_me(const ApiConfig& config, std::string_view access_token,
                                                           std::string_view org_id) {
  if (auto refusal = check_org_id(kMemberMeTemplate, org_id)) return std::unexpected(*refusal);
  auto client = TEMBREL_TRY(client_or<std::string>(config, as_text));
  auto req = get_with_bearer(config.api_base_url + "/organizations/" + util::encode_component(org_id) + "/members/me",
                             access_token);
  return call_text<RemoteMemberMe>(client, req, "Failed to fetch member/me: ");
}

m::TrackingSettings convert_effective_settings(const RemoteEffectiveTrackingSettings& remote) {
  m::TrackingSettings s;
  s.screenshot_interval_minutes = std::max<std::uint64_t>(remote.screenshotIntervalMinutes, 1);
  s.amount_of_screenshots_per_interval = remote.amountOfScreenshotsPerInterval.value_or(3);
  s.idle_timeout_seconds = std::max<std::uint64_t>(remote.idleTimeoutSeconds, 60);
  s.app_tracking_enabled = remote.appTrackingEnabled.value_or(remote.tracking ? remote.tracking->appTracking : true);
  s.screenshots_enabled = remote.screenshotsEnabled.value_or(remote.tracking ? remote.tracking->screenshots : true);
  s.idle_detection_enabled = remote.tracking ? remote.tracking->idleDetection : true;
  s.keep_idle_mode = remote.keepIdleTime;
  s.full_url_tracking_enabled = remote.fullUrlTrackingEnabled.value_or(false);
  s.require_notes = remote.requireNotes;
  s.location_tracking_enabled = remote.locationTrackingEnabled;
  s.break_duration_secs = 3600;
  s.policy = remote.policy;
  s.policy.allowedApps = remote.allowedApps;
  return s;
}

std::expected<m::TrackingSettings, std::string> fetch_effective_settings(const ApiConfig& config,
                                                                         std::string_view access_token,
                                                                         std::string_view org_id) {
  auto fetched = [&]() -> std::expected<RemoteEffectiveTrackingSettings, std::string> {
    if (auto refusal = check_org_id(kMemberSettingsTemplate, org_id)) return std::unexpected(*refusal);
    auto client = TEMBREL_TRY(client_or<std::string>(config, as_text));
    auto req = get_with_bearer(
        config.api_base_url + "/organizations/" + util::encode_component(org_id) + "/members/settings/me", access_token);
    return call_text<RemoteEffectiveTrackingSettings>(client, req, "Failed to fetch member settings/me: ");
  }();
  if (!fetched) {
    log::warn(kLogTarget, "[settings] fetch failed: {}", fetched.error());
    return std::unexpected(fetched.error());
  }
  log::info(kLogTarget, "[settings] loaded effective settings from /members/settings/me");
  return convert_effective_settings(*fetched);
}

}  // namespace tembrel::api::auth
