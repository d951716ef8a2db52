#include "api/auth/endpoints.hpp"

#include <limits>

#include "api/decode.hpp"
#include "util/log.hpp"

namespace tembrel::api::auth {

using nlohmann::json;
using nlohmann::ordered_json;
namespace m = db::models;

std::optional<RemoteUser> parse_remote_user(const json& value) {
  ObjectReader r(value);
  RemoteUser u;
  u.id = r.required_string("id");
  u.email = r.required_string("email");
  u.name = r.optional_string("name");
  u.firstName = r.optional_string("firstName");
  u.lastName = r.optional_string("lastName");
  u.avatar = r.optional_string("avatar");
  u.role = r.required_string("role");
  u.createdAt = r.optional_string("createdAt");
  if (!r.ok()) return std::nullopt;
  return u;
}

std::optional<RefreshResponse> parse_refresh_response(const json& value) {
  ObjectReader r(value);
  RefreshResponse out;
  out.access_token = r.required_string("access_token");
  out.refresh_token = r.required_string("refresh_token");
  out.expires_in = r.optional_u64("expires_in");
  out.refresh_token_expires_in = r.optional_u64("refresh_token_expires_in");
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<LoginResponse> parse_login_response(const json& value) {
  auto tokens = parse_refresh_response(value);
  if (!tokens) return std::nullopt;
  ObjectReader r(value);
  const json* user = r.member("user");
  if (!user) return std::nullopt;
  auto remote = parse_remote_user(*user);
  if (!remote) return std::nullopt;
  return LoginResponse{std::move(tokens->access_token), std::move(tokens->refresh_token), tokens->expires_in,
                       tokens->refresh_token_expires_in, std::move(*remote)};
}

std::optional<std::vector<RemoteMemberProject>> parse_member_projects(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<RemoteMemberProject> out;
  for (const auto& item : value) {
    ObjectReader r(item);
    RemoteMemberProject p;
    p.id = r.required_string("id");
    p.name = r.required_string("name");
    p.status = r.optional_string("status");
    if (!r.ok()) return std::nullopt;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

template <class T>
std::expected<HttpClient, T> client_or(const ApiConfig& config, auto to_error) {
  auto c = build_api_client(config);
  if (!c) return std::unexpected(to_error(c.error().text()));
  return std::move(*c);
}

auto as_api_error = [](std::string text) { return ApiError::transport(std::move(text)); };
auto as_text = [](std::string text) { return text; };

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
  auto client = client_or<ApiError>(config, as_api_error);
  if (!client) return std::unexpected(client.error());
  auto req = get_with_bearer(config.api_base_url + "/users/" + encode_component(user_id), access_token);
  return call_api<RemoteUser>(*client, req, parse_remote_user);
}

std::expected<RefreshResponse, ApiError> refresh_access_token(const ApiConfig& config, std::string_view refresh_token) {
  auto client = client_or<ApiError>(config, as_api_error);
  if (!client) return std::unexpected(client.error());
  ordered_json body;
  body["refreshToken"] = std::string(refresh_token);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/refresh", body);
  return call_api<RefreshResponse>(*client, req, parse_refresh_response);
}

std::expected<LoginResponse, ApiError> exchange_desktop_code(const ApiConfig& config, std::string_view code,
                                                             std::string_view code_verifier) {
  auto client = client_or<ApiError>(config, as_api_error);
  if (!client) return std::unexpected(client.error());
  ordered_json body;
  body["code"] = std::string(code);
  body["codeVerifier"] = std::string(code_verifier);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/desktop/token", body);
  return call_api<LoginResponse>(*client, req, parse_login_response);
}

std::expected<void, ApiError> revoke_session(const ApiConfig& config, std::string_view access_token,
                                             std::string_view refresh_token) {
  auto client = client_or<ApiError>(config, as_api_error);
  if (!client) return std::unexpected(client.error());
  ordered_json body;
  body["refreshToken"] = std::string(refresh_token);
  auto req = json_request(Method::Post, config.api_base_url + "/auth/logout", body);
  req.bearer_token = std::string(access_token);
  auto response = send_for_api_error(*client, req);
  if (!response) return std::unexpected(std::move(response).error());
  return {};
}

std::expected<std::vector<RemoteOrganization>, std::string> fetch_organizations(const ApiConfig& config,
                                                                                std::string_view access_token) {
  auto client = client_or<std::string>(config, as_text);
  if (!client) return std::unexpected(client.error());
  auto req = get_with_bearer(config.api_base_url + "/organizations", access_token);
  return call_text<std::vector<RemoteOrganization>>(
      *client, req, "Failed to fetch organizations: ",
      [](const json& v) -> std::optional<std::vector<RemoteOrganization>> {
        if (!v.is_array()) return std::nullopt;
        std::vector<RemoteOrganization> out;
        for (const auto& item : v) {
          ObjectReader r(item);
          RemoteOrganization o{r.required_string("id"), r.required_string("name")};
          if (!r.ok()) return std::nullopt;
          out.push_back(std::move(o));
        }
        return out;
      });
}

std::expected<RemoteMemberMe, std::string> fetch_member_me(const ApiConfig& config, std::string_view access_token,
                                                           std::string_view org_id) {
  if (auto refusal = check_org_id(kMemberMeTemplate, org_id)) return std::unexpected(*refusal);
  auto client = client_or<std::string>(config, as_text);
  if (!client) return std::unexpected(client.error());
  auto req = get_with_bearer(config.api_base_url + "/organizations/" + encode_component(org_id) + "/members/me",
                             access_token);
  return call_text<RemoteMemberMe>(*client, req, "Failed to fetch member/me: ",
                                   [](const json& v) -> std::optional<RemoteMemberMe> {
                                     ObjectReader r(v);
                                     RemoteMemberMe out;
                                     out.id = r.required_string("id");
                                     if (!r.ok()) return std::nullopt;
                                     if (const json* p = r.member("projects")) {
                                       auto projects = parse_member_projects(*p);
                                       if (!projects) return std::nullopt;
                                       out.projects = std::move(*projects);
                                     }
                                     return out;
                                   });
}

namespace {

// The service's words: exact and case-sensitive.
std::optional<m::KeepIdleMode> keep_idle_word(std::string_view w) {
  if (w == "PROMPT") return m::KeepIdleMode::PROMPT;
  if (w == "ALWAYS") return m::KeepIdleMode::ALWAYS;
  if (w == "NEVER") return m::KeepIdleMode::NEVER;
  return std::nullopt;
}

m::AllowedApps allowed_apps_word(std::string_view w) {
  if (w == "DESKTOP_ONLY") return m::AllowedApps::DESKTOP_ONLY;
  if (w == "MOBILE_ONLY") return m::AllowedApps::MOBILE_ONLY;
  return m::AllowedApps::ALL;
}

std::optional<m::TrackingPolicy> parse_policy(const json& value) {
  ObjectReader r(value);
  m::TrackingPolicy p;
  p.canTrackTime = r.bool_or("canTrackTime", true);
  p.dailyLimitHours = r.optional_number("dailyLimitHours");
  p.weeklyLimitHours = r.optional_number("weeklyLimitHours");
  p.disabledTrackingDays = r.string_list_or_empty("disabledTrackingDays");
  p.dailyLimitDays = r.string_list_or_empty("dailyLimitDays");
  std::uint64_t week = r.u64_or("weekStartsOn", 1);
  if (week > 255) r.fail();
  p.weekStartsOn = static_cast<std::uint8_t>(week);
  p.allowedApps = allowed_apps_word(r.string_or("allowedApps", "ALL"));
  if (!r.ok()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<RemoteEffectiveTrackingSettings> parse_effective_settings(const json& value) {
  ObjectReader r(value);
  RemoteEffectiveTrackingSettings s;
  s.screenshotIntervalMinutes = r.u64_or("screenshotIntervalMinutes", 10);
  s.amountOfScreenshotsPerInterval = r.optional_u64("amountOfScreenshotsPerInterval");
  s.idleTimeoutSeconds = r.u64_or("idleTimeoutSeconds", 300);
  s.appTrackingEnabled = r.optional_bool("appTrackingEnabled");
  s.screenshotsEnabled = r.optional_bool("screenshotsEnabled");
  if (const json* k = r.member("keepIdleTime")) {
    auto mode = k->is_string() ? keep_idle_word(k->get<std::string>()) : std::nullopt;
    if (!mode) return std::nullopt;
    s.keepIdleTime = *mode;
  }
  s.fullUrlTrackingEnabled = r.optional_bool("fullUrlTrackingEnabled");
  s.requireNotes = r.bool_or("requireNotes", false);
  s.locationTrackingEnabled = r.bool_or("locationTrackingEnabled", false);
  if (const json* t = r.member("tracking"); t && !t->is_null()) {
    ObjectReader tr(*t);
    RemoteTrackingToggles toggles;
    toggles.screenshots = tr.bool_or("screenshots", true);
    toggles.idleDetection = tr.bool_or("idleDetection", true);
    toggles.appTracking = tr.bool_or("appTracking", true);
    if (!tr.ok()) return std::nullopt;
    s.tracking = toggles;
  }
  if (const json* p = r.member("policy")) {
    auto policy = parse_policy(*p);
    if (!policy) return std::nullopt;
    s.policy = std::move(*policy);
  }
  s.allowedApps = allowed_apps_word(r.string_or("allowedApps", "ALL"));
  if (!r.ok()) return std::nullopt;
  return s;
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
    auto client = client_or<std::string>(config, as_text);
    if (!client) return std::unexpected(client.error());
    auto req = get_with_bearer(
        config.api_base_url + "/organizations/" + encode_component(org_id) + "/members/settings/me", access_token);
    return call_text<RemoteEffectiveTrackingSettings>(*client, req, "Failed to fetch member settings/me: ",
                                                      parse_effective_settings);
  }();
  if (!fetched) {
    log::warn(kLogTarget, "[settings] fetch failed: {}", fetched.error());
    return std::unexpected(fetched.error());
  }
  log::info(kLogTarget, "[settings] loaded effective settings from /members/settings/me");
  return convert_effective_settings(*fetched);
}

}  // namespace tembrel::api::auth
