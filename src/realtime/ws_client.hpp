#pragma once
// A websocket client connection (Boost.Beast over Asio, TLS through OpenSSL with peer and
// host-name verification). Websocket pings are answered inside; control frames never surface.
// Not thread-safe: one task uses it, on one strand.
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "util/runtime/task.hpp"

namespace tembrel::realtime {

struct WsText {
  std::string text;
};
struct WsOtherFrame {};  // a binary message
struct WsClosed {};      // the peer's close frame
struct WsEnded {};       // the stream ended without a close frame
struct WsError {
  std::string text;
};
using WsRead = std::variant<WsText, WsOtherFrame, WsClosed, WsEnded, WsError>;

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Resolves, connects, does the TLS handshake for "wss" and the websocket upgrade.
  virtual util::runtime::Task<std::expected<void, std::string>> connect() = 0;
  virtual util::runtime::Task<WsRead> read() = 0;
  virtual util::runtime::Task<std::expected<void, std::string>> send_text(const std::string& text) = 0;
  // Closes the socket at once: whatever is pending completes with an error. Call it from the
  // connection's own strand.
  virtual void abort() = 0;
};

// A connection for a "ws" or "wss" address, not yet connected; an error text for any other.
std::expected<std::unique_ptr<WsConnection>, std::string> new_ws_connection(util::runtime::Executor ex,
                                                                            const std::string& url,
                                                                            std::size_t max_message_bytes);

}  // namespace tembrel::realtime
