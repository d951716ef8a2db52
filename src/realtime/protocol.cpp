#include "realtime/protocol.hpp"

#include <algorithm>
#include <limits>

#include "util/url.hpp"

namespace tembrel::realtime {

std::string build_realtime_url(std::string_view api_base_url) {
  // The service's own host or none: an address the reader refuses is never cut to another host.
  const auto base = util::address_parts(api_base_url);
  if (!base) return std::string(kFallbackRealtimeUrl);
  std::string scheme = base->scheme;
  if (scheme == "https") {
    scheme = "wss";
  } else if (scheme == "http") {
    scheme = "ws";
  }
  // A websocket address carries no fragment.
  return scheme + "://" + base->authority + "/socket.io/?EIO=4&transport=websocket";
}

std::string join_packet(std::string_view access_token) {
  std::string out = "40";
  out += kNamespace;
  out += ",{\"token\":";
  util::json::append_quoted(out, access_token);
  out += '}';
  return out;
}

AckKind classify_ack(std::string_view text) {
  if (text.starts_with("44")) return AckKind::Refused;
  if (text.starts_with("40")) return AckKind::Joined;
  return AckKind::Unexpected;
}

JoinedFrame classify_joined_frame(std::string_view text) {
  if (text == "2") return JoinedFrame::Ping;
  if (text == "41/realtime," || text == "41/realtime") return JoinedFrame::NamespaceClosed;
  if (text.starts_with("44")) return JoinedFrame::NamespaceError;
  return JoinedFrame::Other;
}

ParsedFrame parse_realtime_frame(std::string_view text) {
  std::string_view p = text;
  if (p.starts_with('4')) p.remove_prefix(1);
  std::string_view payload;
  constexpr std::string_view kEventPrefix = "2/realtime,";
  if (p.starts_with(kEventPrefix)) {
    payload = p.substr(kEventPrefix.size());
  } else if (p.size() >= 2 && p[0] == '2' && (p[1] == '[' || p[1] == '"')) {
    payload = p.substr(1);
  } else {
    return UnhandledPacket{};
  }
  auto tree = util::json::parse_strict(payload);
  if (!tree || !tree->is_array()) return NonJsonPayload{std::string(payload)};
  RealtimeEvent event;
  if (!tree->empty() && (*tree)[0].is_string()) event.name = (*tree)[0].get<std::string>();
  if (tree->size() >= 2) event.data = (*tree)[1];
  return event;
}

RealtimeEventKind classify_realtime_event(std::string_view name, const util::json::Json& data,
                                          std::string_view remote_id) {
  if (name == "member.projects.changed") return RealtimeEventKind::ProjectsChanged;
  if (name == "organization.settings.updated") return RealtimeEventKind::SettingsChanged;
  if (name == "organization.member.settings.updated") {
    if (data.is_object()) {
      auto it = data.find("userId");
      if (it != data.end() && it->is_string()) {
        const auto& user = it->get_ref<const std::string&>();
        if (!user.empty() && user != remote_id) return RealtimeEventKind::Ignored;
      }
    }
    return RealtimeEventKind::SettingsChanged;
  }
  return RealtimeEventKind::Ignored;
}

SessionPacer::Delay SessionPacer::on_session_end(std::uint64_t elapsed_secs) {
  Delay d;
  if (elapsed_secs >= SHORT_SESSION_SECS) {
    short_sessions_ = 0;
    d.wait = std::chrono::seconds(1);
    return d;
  }
  if (short_sessions_ < std::numeric_limits<std::uint32_t>::max()) ++short_sessions_;
  const std::uint32_t exponent = std::min(short_sessions_ - 1, MAX_RECONNECT_EXPONENT);
  d.wait = std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << exponent, MAX_RECONNECT_DELAY_SECS));
  d.short_sessions = short_sessions_;
  d.log = short_sessions_ >= 2;
  return d;
}

}  // namespace tembrel::realtime
