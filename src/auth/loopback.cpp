#include "auth/loopback.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <system_error>
#include <mutex>
#include <vector>

#include "util/log.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/race.hpp"
#include "util/runtime/runtime.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace tembrel::auth {

namespace asio = boost::asio;
using asio::ip::tcp;
using util::runtime::Task;

namespace {

constexpr std::string_view kEmptyPage =
    R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head><body></body></html>)";
constexpr std::string_view kDeniedPage =
    R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head><body style="font-family:sans-serif;text-align:center;padding:48px"><h1>Sign-in was not completed</h1><p>You can close this tab and try again from the Tembrel app.</p></body></html>)";
constexpr std::string_view kRejectedPage =
    R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head><body style="font-family:sans-serif;text-align:center;padding:48px"><h1>This sign-in link does not match</h1><p>The Tembrel app is waiting for a different sign-in. Go back to the app and try again.</p></body></html>)";

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kMaxHeaderBytes = 8192;

bool is_split_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  // Unicode white space at the ends is rare here; ASCII white space is what browsers send.
  while (!s.empty() && (is_split_space(s.front()) || s.front() == '\v')) s.remove_prefix(1);
  while (!s.empty() && (is_split_space(s.back()) || s.back() == '\v')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_valid_code(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<CallbackOutcome> decide_callback(std::string_view request_bytes, std::string_view expected_state) {
  const std::string text = util::to_valid_utf8(request_bytes);
  if (text.empty()) return std::nullopt;
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  line = trim(line);
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && is_split_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_split_space(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2 || pieces[0] != "GET") return CallbackNotFound{};
  auto target = util::split_request_target(pieces[1]);
  if (!target || target->path != "/auth/success") return CallbackNotFound{};

  std::optional<std::string> state, code, error;
  for (auto& [key, value] : util::form_pairs(target->query)) {
    std::string text = util::to_valid_utf8(value);
    if (key == "state") state = std::move(text);
    else if (key == "code") code = std::move(text);
    else if (key == "error") error = std::move(text);
  }
  if (!state || *state != expected_state) return CallbackRejected{std::string(kStateMismatch)};
  if (error) return CallbackDenied{*error};
  if (code && is_valid_code(*code)) return CallbackCode{*code};
  return CallbackRejected{std::string(kMalformedCode)};
}

std::string callback_response(const CallbackOutcome& outcome, std::string_view redirect_address) {
  if (std::holds_alternative<CallbackCode>(outcome)) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(redirect_address) +
           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  }
  std::string_view status, page;
  if (std::holds_alternative<CallbackDenied>(outcome)) {
    status = "200 OK";
    page = kDeniedPage;
  } else if (std::holds_alternative<CallbackRejected>(outcome)) {
    status = "400 Bad Request";
    page = kRejectedPage;
  } else {
    status = "404 Not Found";
    page = kEmptyPage;
  }
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(page);
}

struct LoopbackListener::Impl {
  Impl(util::runtime::Executor ex, std::shared_ptr<const platform::SocketOwners> o)
      : acceptor(ex), owners(std::move(o)) {}
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::mutex mu;
  std::shared_ptr<const platform::SocketOwners> owners;
  platform::UserId own_user = platform::own_user_id();
};

std::uint16_t LoopbackListener::port() const { return impl_ ? impl_->port : 0; }

void LoopbackListener::close() {
  if (!impl_) return;
  // Closing on the acceptor's own executor keeps it off a pending wait's thread.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
}

void LoopbackListener::close_now() {
  if (!impl_) return;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::expected<LoopbackListener, std::string> bind_loopback_listener(util::runtime::Executor executor) {
  auto owners = platform::open_system_socket_owners();
  if (!owners) return std::unexpected(owners.error());
  return bind_loopback_listener(executor, std::move(*owners));
}

std::expected<LoopbackListener, std::string> bind_loopback_listener(
    util::runtime::Executor executor, std::shared_ptr<const platform::SocketOwners> owners) {
  auto impl = std::make_shared<LoopbackListener::Impl>(executor, std::move(owners));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::system_category().message(errno) + " (os error " + std::to_string(errno) + ")");
  boost::system::error_code ec;
  impl->acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(ec.message());
  }
  impl->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) impl->acceptor.listen(128, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  impl->port = local.port();
  return LoopbackListener(std::move(impl));
}

struct ConnectionSet::Impl {
  std::mutex mu;
  std::vector<util::runtime::TaskHandle> tasks;
  bool closed = false;
  std::size_t serving = 0;
  util::runtime::Notify freed;  // a connection is done

  bool has_room(std::size_t max) {
    std::lock_guard l(mu);
    return serving < max;
  }
  void take_slot() {
    std::lock_guard l(mu);
    ++serving;
  }
  void release_slot() {
    {
      std::lock_guard l(mu);
      --serving;
    }
    freed.notify_one();
  }

  void add(util::runtime::TaskHandle h) {
    std::lock_guard l(mu);
    if (closed) {
      h.cancel();
      return;
    }
    std::erase_if(tasks, [](const util::runtime::TaskHandle& t) { return t.finished(); });
    tasks.push_back(std::move(h));
  }
  void abort_all() {
    std::vector<util::runtime::TaskHandle> taken;
    {
      std::lock_guard l(mu);
      closed = true;
      taken.swap(tasks);
    }
    for (auto& t : taken) t.cancel();
  }
};

ConnectionSet::ConnectionSet() : impl_(std::make_shared<Impl>()) {}
ConnectionSet::~ConnectionSet() { impl_->abort_all(); }

std::size_t ConnectionSet::serving() const {
  std::lock_guard l(impl_->mu);
  return impl_->serving;
}

namespace {

// Reads until the blank line, 8192 bytes or the peer's end; false on a read error.
Task<bool> read_request(tcp::socket& socket, std::string& buffer) {
  char chunk[kReadChunk];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return true;
    if (ec) co_return false;
    buffer.append(chunk, n);
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) co_return true;
    if (buffer.size() >= kMaxHeaderBytes) co_return true;
  }
}

platform::TcpEndpoint end_of(const tcp::endpoint& e) {
  platform::TcpEndpoint out;
  out.port = e.port();
  if (e.address().is_v6()) {
    out.ipv6 = true;
    const auto bytes = e.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    const auto bytes = e.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

// Every local user can read the sign-in address (it is on the browser's command line), so only a
// socket of our own user may answer it. The peer's socket exists from the moment its connect()
// returned, before we could accept, so it is there to be found by its four-tuple.
bool from_own_user(const tcp::socket& socket, const platform::SocketOwners& owners, platform::UserId own_user) {
  boost::system::error_code here_ec, there_ec;
  const auto here = socket.local_endpoint(here_ec);
  const auto there = socket.remote_endpoint(there_ec);
  std::expected<platform::UserId, std::string> owner =
      (here_ec || there_ec) ? std::unexpected((here_ec ? here_ec : there_ec).message())
                            : owners.owner({end_of(there), end_of(here)});
  if (!owner) {
    log::warn(kLoopbackLogTarget, "[auth] loopback: closed a connection whose owner was not found ({}) — still waiting",
              owner.error());
    return false;
  }
  if (*owner != own_user) {
    log::warn(kLoopbackLogTarget, "[auth] loopback: closed a connection of another user (uid {}) — still waiting",
              *owner);
    return false;
  }
  return true;
}

// Whom a listener serves: the owners' table it asks and the user it answers.
struct PeerCheck {
  std::shared_ptr<const platform::SocketOwners> owners;
  platform::UserId own_user;
};

Task<void> serve_callback_connection(std::shared_ptr<tcp::socket> socket, CallbackContext ctx, PeerCheck peer) {
  boost::system::error_code ignored;
  if (!from_own_user(*socket, *peer.owners, peer.own_user)) {
    socket->close(ignored);
    co_return;
  }
  std::string buffer;
  auto read = co_await util::runtime::race(read_request(*socket, buffer), ctx.timers->sleep_for(ctx.read_deadline));
  if (read.index() != 0 || !std::get<0>(read)) {
    socket->close(ignored);
    co_return;
  }
  auto outcome = decide_callback(buffer, *ctx.expected_state);
  if (!outcome) {
    socket->close(ignored);
    co_return;
  }
  const std::string answer = callback_response(*outcome, *ctx.redirect_address);
  co_await asio::async_write(*socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) co_return;
  co_await ctx.outcomes->send(std::move(*outcome));
}

// A connection's place among those served at once, given back however its task ends: a
// coroutine's arguments live in its frame, so even a task dropped before it ran returns it.
class ServingSlot {
 public:
  explicit ServingSlot(std::shared_ptr<ConnectionSet::Impl> set) : set_(std::move(set)) { set_->take_slot(); }
  ServingSlot(ServingSlot&& o) noexcept : set_(std::move(o.set_)) {}
  ServingSlot& operator=(ServingSlot&&) = delete;
  ~ServingSlot() {
    if (set_) set_->release_slot();
  }

 private:
  std::shared_ptr<ConnectionSet::Impl> set_;
};

Task<void> serve_in_slot(std::shared_ptr<tcp::socket> socket, CallbackContext ctx, PeerCheck peer, ServingSlot) {
  co_await serve_callback_connection(std::move(socket), std::move(ctx), std::move(peer));
}

bool out_of_resources(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

}  // namespace

Task<std::string> accept_callbacks(LoopbackListener listener, CallbackContext context,
                                   std::shared_ptr<ConnectionSet::Impl> connections) {
  auto& acceptor = listener.impl()->acceptor;
  auto executor = co_await util::runtime::current_executor();
  const PeerCheck peer{listener.impl()->owners, listener.impl()->own_user};
  for (;;) {
    // At the limit, the next connection waits in the queue until one being served is done (only
    // this loop takes places, so the room it sees is still there when it accepts).
    while (!connections->has_room(context.max_connections)) co_await connections->freed.wait();
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int e = errno;
      // No descriptor (or memory) for it now: the connection stays queued until some are free,
      // a moment later, rather than ending the sign-in.
      if (out_of_resources(e)) {
        co_await context.timers->sleep_for(kAcceptRetryPause);
        continue;
      }
      if (e == EAGAIN || e == EWOULDBLOCK) {
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return ec.message();
        continue;
      }
      // A client that gave up before we took it is no failure of the listener.
      if (e == EINTR || e == ECONNABORTED) continue;
      co_return std::system_category().message(e) + " (os error " + std::to_string(e) + ")";
    }
    ServingSlot slot(connections);
    auto socket = std::make_shared<tcp::socket>(executor);
    boost::system::error_code ec;
    socket->assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return ec.message();
    }
    connections->add(
        util::runtime::spawn(executor, serve_in_slot(socket, context, peer, std::move(slot)), "loopback-conn"));
  }
}

}  // namespace tembrel::auth
