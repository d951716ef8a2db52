// Reads the IPv4 routing table and the neighbour cache over rtnetlink: one dump request per
// question on a socket of our own, answered by the kernel alone.
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/network_route.hpp"

namespace tembrel::platform {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends one dump request and hands every answer message to `each` until the dump is done.
// False when the socket cannot be used or the kernel reports an error.
template <class Body>
bool dump(std::uint16_t type, const Body& body, const std::function<void(const nlmsghdr*)>& each) {
  Socket sock;
  if (sock.fd() < 0) return false;
  struct {
    nlmsghdr hdr;
    Body body;
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
  req.hdr.nlmsg_type = type;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.hdr.nlmsg_seq = 1;
  req.body = body;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd(), &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
    return false;
  alignas(nlmsghdr) char buf[16384];
  for (;;) {
    ssize_t n = ::recv(sock.fd(), buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto len = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      each(h);
    }
  }
}

bool read_ipv4(const rtattr* a, Ipv4Address& out) {
  if (RTA_PAYLOAD(a) != 4) return false;
  std::memcpy(out.data(), RTA_DATA(a), 4);
  return true;
}

class NetlinkRoutes final : public NetworkRoutes {
 public:
  std::optional<Route> best_route(const Ipv4Address& destination) const override {
    // Only the default route is asked for; any other destination would need a real lookup.
    if (destination != Ipv4Address{}) return std::nullopt;
    rtmsg q{};
    q.rtm_family = AF_INET;
    std::optional<Route> best;
    std::uint32_t best_metric = std::numeric_limits<std::uint32_t>::max();
    const bool ok = dump(RTM_GETROUTE, q, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE) return;
      const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
      if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
      Route r;
      bool has_gateway = false, has_oif = false;
      std::uint32_t metric = 0, table = rt->rtm_table;
      int alen = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        switch (a->rta_type) {
          case RTA_GATEWAY: has_gateway = read_ipv4(a, r.next_hop); break;
          case RTA_OIF:
            std::memcpy(&r.interface_index, RTA_DATA(a), sizeof(std::uint32_t));
            has_oif = true;
            break;
          case RTA_PRIORITY: std::memcpy(&metric, RTA_DATA(a), sizeof(std::uint32_t)); break;
          case RTA_TABLE: std::memcpy(&table, RTA_DATA(a), sizeof(std::uint32_t)); break;
        }
      }
      if (table != RT_TABLE_MAIN || !has_gateway || !has_oif) return;
      if (!best || metric < best_metric) {
        best = r;
        best_metric = metric;
      }
    });
    return ok ? best : std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> neighbour_address(std::uint32_t interface_index,
                                                             const Ipv4Address& address) const override {
    ndmsg q{};
    q.ndm_family = AF_INET;
    std::optional<std::vector<std::uint8_t>> found;
    const bool ok = dump(RTM_GETNEIGH, q, [&](const nlmsghdr* h) {
      if (found || h->nlmsg_type != RTM_NEWNEIGH) return;
      const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(h));
      if (nd->ndm_family != AF_INET || static_cast<std::uint32_t>(nd->ndm_ifindex) != interface_index) return;
      if (nd->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) return;
      Ipv4Address dst{};
      std::optional<std::vector<std::uint8_t>> lladdr;
      bool dst_matches = false;
      int alen = static_cast<int>(NLMSG_PAYLOAD(h, sizeof(ndmsg)));
      for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        if (a->rta_type == NDA_DST) {
          dst_matches = read_ipv4(a, dst) && dst == address;
        } else if (a->rta_type == NDA_LLADDR) {
          const auto* p = static_cast<const std::uint8_t*>(RTA_DATA(a));
          lladdr.emplace(p, p + RTA_PAYLOAD(a));
        }
      }
      if (dst_matches && lladdr) found = std::move(lladdr);
    });
    return ok ? found : std::nullopt;
  }
};

}  // namespace

std::shared_ptr<NetworkRoutes> make_system_network_routes() { return std::make_shared<NetlinkRoutes>(); }

}  // namespace tembrel::platform
