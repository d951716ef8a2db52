#pragma once
// The realtime channel's wire: its address, the Engine.IO / Socket.IO packets the client sends
// and recognises, the notification events, and the wait after a session. No I/O here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.hpp"

namespace tembrel::realtime {

inline constexpr std::string_view kNamespace = "/realtime";
// Used when the built-in API address cannot be read.
inline constexpr std::string_view kFallbackRealtimeUrl = "wss://api.tembrel.io/socket.io/?EIO=4&transport=websocket";

inline constexpr std::chrono::seconds REALTIME_RETRY_SECS{30};
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT_SECS{10};
inline constexpr std::chrono::seconds READ_TIMEOUT_SECS{60};
inline constexpr std::uint64_t SHORT_SESSION_SECS = 30;
inline constexpr std::uint32_t MAX_RECONNECT_EXPONENT = 9;
inline constexpr std::uint64_t MAX_RECONNECT_DELAY_SECS = 300;
// Bound on opening the connection (TCP, TLS and the websocket upgrade together): a peer that
// takes the connection and then says nothing must not hold the actor.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT_SECS{15};
// Largest message the channel reads; the notifications are small.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;

// https -> wss, http -> ws (other schemes stay), host and port kept, path "/socket.io/",
// query "EIO=4&transport=websocket"; the fallback when the address cannot be parsed.
std::string build_realtime_url(std::string_view api_base_url);

// "40/realtime," followed by {"token":<the token as a JSON string>}. The token is escaped, so a
// quote or backslash in it cannot break or extend the object.
std::string join_packet(std::string_view access_token);

enum class AckKind { Joined, Refused, Unexpected };
AckKind classify_ack(std::string_view text);

// What the read loop does with a text frame once joined.
enum class JoinedFrame { Ping, NamespaceClosed, NamespaceError, Other };
JoinedFrame classify_joined_frame(std::string_view text);

// One parsed event packet.
struct RealtimeEvent {
  std::string name;  // empty unless the first element is a string
  util::json::Json data;  // the second element, null when absent
};

// The outcome of reading a frame as an event packet.
struct UnhandledPacket {};
struct NonJsonPayload {
  std::string payload;
};
using ParsedFrame = std::variant<UnhandledPacket, NonJsonPayload, RealtimeEvent>;
ParsedFrame parse_realtime_frame(std::string_view text);

enum class RealtimeEventKind { SettingsChanged, ProjectsChanged, Ignored };
RealtimeEventKind classify_realtime_event(std::string_view name, const util::json::Json& data,
                                          std::string_view remote_id);

// The wait after a joined session: a long session resets the count and waits a second; a run of
// short ones doubles the wait up to 300 seconds.
class SessionPacer {
 public:
  struct Delay {
    std::chrono::seconds wait{1};
    std::uint32_t short_sessions = 0;  // the count after this session
    bool log = false;                  // the second and later short session of a run
  };
  Delay on_session_end(std::uint64_t elapsed_secs);
  std::uint32_t short_sessions() const { return short_sessions_; }

 private:
  std::uint32_t short_sessions_ = 0;
};

}  // namespace tembrel::realtime
