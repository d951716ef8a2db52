#include "api/heartbeat/heartbeat.hpp"

#include <array>

#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tembrel::api::heartbeat {
namespace {

using util::json::Json;
using util::json::JsonError;
using util::json::ObjectReader;

constexpr std::array<std::string_view, 9> kPresenceFields{
    "userId", "name", "avatar", "isTimerRunning", "projectId", "projectName", "lastSeenAt", "activityPercent", "activeApp"};
constexpr std::array<std::string_view, 1> kResponseFields{"presence"};

std::expected<MemberPresence, JsonError> read_presence(const Json& v) {
  MemberPresence p;
  util::json::RecordReader r(ObjectReader::open_record(v, "struct MemberPresence", kPresenceFields));
  r.required("userId", p.userId)
      .required("name", p.name)
      .optional("avatar", p.avatar)
      .required("isTimerRunning", p.isTimerRunning)
      .optional("projectId", p.projectId)
      .optional("projectName", p.projectName)
      .required("lastSeenAt", p.lastSeenAt)
      .optional("activityPercent", p.activityPercent)
      .optional("activeApp", p.activeApp);
  return r.finish(std::move(p));
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string heartbeat_url(std::string_view api_base_url) {
  return std::string(api_base_url) + std::string(kHeartbeatPath);
}

std::string heartbeat_body(const HeartbeatRequest& request) {
  Json body = Json::object();
  body["isTimerRunning"] = request.isTimerRunning;
  body["projectId"] = or_null(request.projectId);
  body["timestamp"] = request.timestamp;
  if (request.activityPercent) body["activityPercent"] = *request.activityPercent;
  if (request.activeApp) body["activeApp"] = *request.activeApp;
  body["clientVersion"] = request.clientVersion;
  body["os"] = request.os;
  return util::json::dump(body);
}

std::expected<HeartbeatResponse, std::string> read_heartbeat_response(std::string_view body) {
  auto tree = util::json::parse_strict(body);
  if (!tree) return std::unexpected(tree.error().text());
  auto r = ObjectReader::open_record(*tree, "struct HeartbeatResponse", kResponseFields);
  if (!r) return std::unexpected(r.error().text());
  HeartbeatResponse out;
  if (r->has("presence")) {
    auto records = r->required_with("presence", [](const Json& l) -> std::expected<std::vector<MemberPresence>, JsonError> {
      if (!l.is_array()) return std::unexpected(util::json::invalid_type(l, "a sequence"));
      std::vector<MemberPresence> v;
      v.reserve(l.size());
      for (const auto& e : l) {
        auto p = read_presence(e);
        if (!p) return std::unexpected(std::move(p).error());
        v.push_back(std::move(*p));
      }
      return v;
    });
    if (!records) return std::unexpected(records.error().text());
    out.presence = std::move(*records);
  }
  return out;
}

nlohmann::ordered_json presence_payload(const std::vector<MemberPresence>& presence) {
  Json out = Json::array();
  for (const auto& p : presence) {
    Json o = Json::object();
    o["userId"] = p.userId;
    o["name"] = p.name;
    o["avatar"] = or_null(p.avatar);
    o["isTimerRunning"] = p.isTimerRunning;
    o["projectId"] = or_null(p.projectId);
    o["projectName"] = or_null(p.projectName);
    o["lastSeenAt"] = p.lastSeenAt;
    o["activityPercent"] = or_null(p.activityPercent);
    o["activeApp"] = or_null(p.activeApp);
    out.push_back(std::move(o));
  }
  return out;
}

std::expected<HeartbeatResponse, ApiError> send_heartbeat(const ApiConfig& config, const HttpClient& client,
                                                          std::string_view access_token,
                                                          const HeartbeatRequest& request) {
  HttpRequest r;
  r.method = Method::Post;
  r.url = heartbeat_url(config.api_base_url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = heartbeat_body(request);
  r.bearer_token = std::string(access_token);
  auto response = client.send(r);
  if (!response) return std::unexpected(ApiError::transport(response.error().text()));
  if (is_success_status(response->status)) {
    auto answer = read_heartbeat_response(response->body);
    return answer ? std::move(*answer) : HeartbeatResponse{};
  }
  const std::string text = util::to_valid_utf8(response->body);
  log::error(kLogTarget, "[heartbeat] server error: {}", text);
  if (response->status == 400 && text.find("Project not found") != std::string::npos)
    return std::unexpected(ApiError::http(400, std::string(kProjectNotFoundCode)));
  return std::unexpected(api_error_from_response(response->status, text));
}

}  // namespace tembrel::api::heartbeat
