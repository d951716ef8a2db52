// The owner lookup over this process's own loopback connections, both families, and four-tuples
// that no socket has.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/socket_owner.hpp"

namespace tembrel::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

TcpEndpoint endpoint_of(const sockaddr_storage& a) {
  TcpEndpoint e;
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    e.ipv6 = true;
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(e.address.data(), &in4.sin_addr, 4);
    e.port = ntohs(in4.sin_port);
  }
  return e;
}

TcpEndpoint local_end(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return endpoint_of(a);
}

TcpEndpoint remote_end(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return endpoint_of(a);
}

// The loopback address of a family with port 0, for bind().
sockaddr_storage loopback(int family) {
  sockaddr_storage a{};
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(a);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  return a;
}

socklen_t size_of(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

class SocketOwner : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int family = GetParam();
    listening = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening.get(), 0) << std::strerror(errno);
    auto at = loopback(family);
    if (::bind(listening.get(), reinterpret_cast<sockaddr*>(&at), size_of(family)) != 0) {
      if (family == AF_INET6 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT))
        GTEST_SKIP() << "this machine has no IPv6 loopback address: " << std::strerror(errno);
      FAIL() << std::strerror(errno);
    }
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage to{};
    socklen_t len = sizeof to;
    ASSERT_EQ(::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&to), &len), 0);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), len), 0) << std::strerror(errno);
  }

  Fd listening, client;
};

TEST_P(SocketOwner, FindsTheOwnerByFourTupleAndNothingWhereNoSocketIs) {
  const TcpEndpoint client_end = local_end(client.get());
  const TcpEndpoint server_end = remote_end(client.get());
  // A port of the same family that nothing has bound: the listener's port plus one may be in
  // use, so take one the kernel hands out and give it back.
  TcpEndpoint unused = server_end;
  {
    Fd probe(::socket(GetParam(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto at = loopback(GetParam());
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), size_of(GetParam())), 0);
    unused = local_end(probe.get());
  }
  TcpEndpoint other_family = client_end;
  other_family.ipv6 = !other_family.ipv6;

  struct Case {
    const char* what;
    TcpConnection asked;
    bool found;
  };
  const Case cases[] = {
      // Still in the listener's queue, not accepted yet: the client's socket is there already.
      {"the client's socket, by its own end first", {client_end, server_end}, true},
      {"a far end where nothing listens", {client_end, unused}, false},
      {"an own end that no socket has", {unused, server_end}, false},
      {"ends of two families", {client_end, other_family}, false},
  };
  auto owners = open_system_socket_owners();
  ASSERT_TRUE(owners) << owners.error();
  for (const auto& c : cases) {
    auto owner = (*owners)->owner(c.asked);
    EXPECT_EQ(owner.has_value(), c.found) << c.what << ": " << (owner ? "found" : owner.error());
    if (owner) {
      EXPECT_EQ(*owner, ::geteuid()) << c.what;
    } else {
      EXPECT_FALSE(owner.error().empty()) << c.what;
    }
  }

  // Once accepted, both sides of the connection are this process's.
  Fd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.get(), 0);
  EXPECT_EQ((*owners)->owner({client_end, server_end}), ::geteuid());
  EXPECT_EQ((*owners)->owner({local_end(accepted.get()), remote_end(accepted.get())}), ::geteuid());
  EXPECT_EQ(own_user_id(), ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(Families, SocketOwner, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET6 ? "ipv6" : "ipv4"; });

}  // namespace
}  // namespace tembrel::platform
