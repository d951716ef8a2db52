// Finds a TCP socket's owner with one exact-match sock_diag request: the kernel looks the socket
// up by its four-tuple, as it would for an arriving segment, and answers with its uid.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/socket_owner.hpp"

namespace tembrel::platform {
namespace {

// Kernel socket states whose diagnostic record carries no owner (it reads as uid 0).
constexpr std::uint8_t kTcpTimeWait = 6;
constexpr std::uint8_t kTcpNewSynRecv = 12;

std::string system_error(const char* what, int e) { return fmt::format("{}: {}", what, std::strerror(e)); }

void put_address(const TcpEndpoint& end, __be32 (&out)[4]) {
  std::memcpy(out, end.address.data(), end.ipv6 ? 16 : 4);
}

class SockDiagOwners final : public SocketOwners {
 public:
  explicit SockDiagOwners(int fd) : fd_(fd) {}
  ~SockDiagOwners() override { ::close(fd_); }
  SockDiagOwners(const SockDiagOwners&) = delete;
  SockDiagOwners& operator=(const SockDiagOwners&) = delete;

  std::expected<UserId, std::string> owner(const TcpConnection& connection) const override {
    if (connection.local.ipv6 != connection.remote.ipv6)
      return std::unexpected("the two ends are of different families");
    std::lock_guard lock(mu_);  // one question at a time on the one socket
    // An answer left over from a question given up on would be taken for this one's.
    alignas(nlmsghdr) char buf[8192];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }

    struct {
      nlmsghdr hdr;
      inet_diag_req_v2 req;
    } msg{};
    msg.hdr.nlmsg_len = sizeof msg;
    msg.hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.hdr.nlmsg_flags = NLM_F_REQUEST;  // no dump: the one socket of this four-tuple
    msg.hdr.nlmsg_seq = ++seq_;
    msg.req.sdiag_family = connection.local.ipv6 ? AF_INET6 : AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(connection.local.port);
    msg.req.id.idiag_dport = htons(connection.remote.port);
    put_address(connection.local, msg.req.id.idiag_src);
    put_address(connection.remote, msg.req.id.idiag_dst);
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do {
      n = ::sendto(fd_, &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(system_error("sock_diag request", errno));
    // The kernel answers inside the request's send, so the answer is queued by now: never wait.
    do {
      n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(system_error("sock_diag answer", errno));
    auto len = static_cast<unsigned>(n);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (!NLMSG_OK(h, len) || h->nlmsg_seq != seq_) return std::unexpected("sock_diag answer is not this question's");
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof *err)) return std::unexpected("sock_diag answer is truncated");
      if (err->error == -ENOENT) return std::unexpected("no such socket");
      return std::unexpected(system_error("sock_diag", -err->error));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return std::unexpected(fmt::format("sock_diag answered with message type {}", h->nlmsg_type));
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (found->idiag_state == kTcpTimeWait || found->idiag_state == kTcpNewSynRecv)
      return std::unexpected(fmt::format("the socket has no owner in state {}", found->idiag_state));
    return found->idiag_uid;
  }

 private:
  int fd_;
  mutable std::mutex mu_;
  mutable std::uint32_t seq_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<const SocketOwners>, std::string> open_system_socket_owners() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::unexpected(system_error("sock_diag socket", errno));
  return std::make_shared<const SockDiagOwners>(fd);
}

UserId own_user_id() { return ::geteuid(); }

}  // namespace tembrel::platform
