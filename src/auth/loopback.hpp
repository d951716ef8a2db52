#pragma once
// The one-attempt HTTP endpoint on 127.0.0.1 that the browser comes back to after signing in.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/socket_owner.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::auth {

inline constexpr std::string_view kLoopbackLogTarget = "tembrel_lib::auth::loopback";
inline constexpr std::size_t kOutcomeChannelCapacity = 8;
inline constexpr std::chrono::seconds kCallbackReadDeadline{5};
// Connections served at once; more wait in the listening socket's queue until one is done.
inline constexpr std::size_t kMaxCallbackConnections = 64;
// Out of descriptors or memory: how long the listener waits before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};
inline constexpr std::string_view kStateMismatch = "state mismatch";
inline constexpr std::string_view kMalformedCode = "malformed code";

struct CallbackCode {
  std::string code;
  bool operator==(const CallbackCode&) const = default;
};
struct CallbackDenied {
  std::string error;
  bool operator==(const CallbackDenied&) const = default;
};
struct CallbackRejected {
  std::string reason;  // kStateMismatch or kMalformedCode
  bool operator==(const CallbackRejected&) const = default;
};
struct CallbackNotFound {
  bool operator==(const CallbackNotFound&) const = default;
};
using CallbackOutcome = std::variant<CallbackCode, CallbackDenied, CallbackRejected, CallbackNotFound>;
using OutcomeChannel = util::runtime::Channel<CallbackOutcome>;

// 64 bytes of 0-9 and a-f.
bool is_valid_code(std::string_view text);

// What one request (the bytes read) asks for; nothing when there is no request line at all.
std::optional<CallbackOutcome> decide_callback(std::string_view request_bytes, std::string_view expected_state);

// The whole answer for an outcome, byte for byte.
std::string callback_response(const CallbackOutcome& outcome, std::string_view redirect_address);

// The listening socket; closed when the last copy goes away or on close().
class LoopbackListener {
 public:
  std::uint16_t port() const;
  // Closes on the listener's executor (safe from any thread).
  void close();
  // Closes at once; only when no accept is waiting on it any more.
  void close_now();
  struct Impl;
  explicit LoopbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Binds 127.0.0.1 on a port the system picks (backlog 128); the error is the system's text.
// Connections are served only when `owners` finds their socket to be this process's user's (the
// system's table unless given).
std::expected<LoopbackListener, std::string> bind_loopback_listener(util::runtime::Executor executor);
std::expected<LoopbackListener, std::string> bind_loopback_listener(
    util::runtime::Executor executor, std::shared_ptr<const platform::SocketOwners> owners);

// The connections being served; dropping the set closes them all without an answer.
class ConnectionSet {
 public:
  ConnectionSet();
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;
  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }
  // Connections being served now.
  std::size_t serving() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct CallbackContext {
  std::shared_ptr<const std::string> expected_state;
  std::shared_ptr<const std::string> redirect_address;
  std::shared_ptr<OutcomeChannel> outcomes;
  util::runtime::Timers* timers = nullptr;  // for the read deadline; outlives the wait
  std::chrono::nanoseconds read_deadline = kCallbackReadDeadline;
  std::size_t max_connections = kMaxCallbackConnections;
};

// Accepts and serves connections until accepting fails; gives that error's text. Running out of
// descriptors is not such a failure: accepting pauses and goes on. A connection whose socket is
// another user's, or whose owner is not found, is closed unread and unanswered, reports nothing
// and is logged once.
util::runtime::Task<std::string> accept_callbacks(LoopbackListener listener, CallbackContext context,
                                                  std::shared_ptr<ConnectionSet::Impl> connections);

}  // namespace tembrel::auth
