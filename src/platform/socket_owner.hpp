#pragma once
// Whose is a TCP socket on this machine: a local listener that only its own user may talk to
// asks it of every connection before it reads anything.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tembrel::platform {

// One end of a TCP connection. An IPv4 address sits in the first four bytes.
struct TcpEndpoint {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// A connection as the socket in question sees it: its own end and the far end.
struct TcpConnection {
  TcpEndpoint local;
  TcpEndpoint remote;
  bool operator==(const TcpConnection&) const = default;
};

using UserId = std::uint32_t;

class SocketOwners {
 public:
  virtual ~SocketOwners() = default;
  // The user that owns the socket whose own end is `connection.local` and whose far end is
  // `connection.remote`. The error says why none was found (no such socket, or the system could
  // not be asked). Answered at once, without waiting on anything; safe from any thread.
  virtual std::expected<UserId, std::string> owner(const TcpConnection& connection) const = 0;
};

// The kernel's own table (sock_diag), through a socket opened now, so that asking later needs no
// new descriptor. The error is the system's text.
std::expected<std::shared_ptr<const SocketOwners>, std::string> open_system_socket_owners();

// The user this process acts as (the one its sockets belong to).
UserId own_user_id();

}  // namespace tembrel::platform
