#pragma once
// The presence call: the member's heartbeat to the service and the presence of the
// organisation's members that comes back. Blocking (curl): run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/client.hpp"
#include "api/error.hpp"
#include "api/http_client.hpp"

namespace tembrel::api::heartbeat {

inline constexpr std::string_view kLogTarget = "tembrel_lib::api::heartbeat";
inline constexpr std::string_view kHeartbeatPath = "/users/heartbeat";
inline constexpr std::string_view kProjectNotFoundCode = "PROJECT_NOT_FOUND";

// The request body; members are written in this order.
struct HeartbeatRequest {
  bool isTimerRunning = false;
  std::optional<std::string> projectId;  // written as null when absent
  std::string timestamp;
  std::optional<std::uint32_t> activityPercent;  // left out when absent
  std::optional<std::string> activeApp;          // left out when absent
  std::string clientVersion;
  std::string os;
  bool operator==(const HeartbeatRequest&) const = default;
};

// One member as the service sees it; written out again in this order.
struct MemberPresence {
  std::string userId;
  std::string name;
  std::optional<std::string> avatar;
  bool isTimerRunning = false;
  std::optional<std::string> projectId;
  std::optional<std::string> projectName;
  std::string lastSeenAt;
  std::optional<std::uint32_t> activityPercent;
  std::optional<std::string> activeApp;
  bool operator==(const MemberPresence&) const = default;
};

struct HeartbeatResponse {
  std::vector<MemberPresence> presence;
};

std::string heartbeat_url(std::string_view api_base_url);
std::string heartbeat_body(const HeartbeatRequest& request);

// The answer strictly read; any fault anywhere rejects the whole answer.
std::expected<HeartbeatResponse, std::string> read_heartbeat_response(std::string_view body);

// The records as the interface receives them: every key in order, absent values as null.
nlohmann::ordered_json presence_payload(const std::vector<MemberPresence>& presence);

// Posts the heartbeat. A 2xx answer that cannot be read is a success without members; a failure
// status is logged with its body and becomes an Http error ("Project not found" in a 400 answer
// gives the code PROJECT_NOT_FOUND); no answer at all is a Transport error.
std::expected<HeartbeatResponse, ApiError> send_heartbeat(const ApiConfig& config, const HttpClient& client,
                                                          std::string_view access_token,
                                                          const HeartbeatRequest& request);

}  // namespace tembrel::api::heartbeat
