#include "realtime/ws_client.hpp"

#include "util/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

namespace tembrel::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using util::runtime::Task;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct Target {
  bool tls = false;
  std::string host;         // for the resolver, TLS name checks and SNI
  std::string port;
  std::string host_header;  // host[:port] as written in the address
  std::string path_and_query;
};

std::expected<Target, std::string> read_target(const std::string& text) {
  // The one address reader: a host it refuses is never connected to in some other reading.
  const auto parsed = util::address_parts(text);
  if (!parsed) return std::unexpected(std::string("invalid address: not an absolute address with a host"));
  Target t;
  if (parsed->scheme == "wss") {
    t.tls = true;
  } else if (parsed->scheme != "ws") {
    return std::unexpected("unsupported scheme: " + parsed->scheme);
  }
  t.host = parsed->host;
  if (t.host.empty()) return std::unexpected(std::string("address without a host"));
  t.port = parsed->port.empty() ? std::string(t.tls ? "443" : "80") : parsed->port;
  t.host_header = parsed->host_and_port;
  t.path_and_query = parsed->path;
  if (parsed->query) t.path_and_query += "?" + *parsed->query;
  if (t.path_and_query.empty()) t.path_and_query = "/";
  return t;
}

bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset;
}

template <class Ws>
class BeastConnection final : public WsConnection {
 public:
  template <class... A>
  BeastConnection(util::runtime::Executor ex, Target target, std::size_t max_message, A&... extra)
      : target_(std::move(target)), resolver_(ex), ws_(ex, extra...) {
    ws_.read_message_max(max_message);
    // Read limits are the reader's own; the websocket layer adds no time-outs of its own.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  }

  Task<std::expected<void, std::string>> connect() override {
    auto resolved = co_await resolver_.async_resolve(target_.host, target_.port, kAwait);
    if (auto ec = std::get<0>(resolved)) co_return std::unexpected(failure(ec));
    if (aborted_) co_return std::unexpected(aborted_text());
    auto connected = co_await beast::get_lowest_layer(ws_).async_connect(std::get<1>(resolved), kAwait);
    if (auto ec = std::get<0>(connected)) co_return std::unexpected(failure(ec));
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str()))
        co_return std::unexpected(std::string("TLS: cannot set the server name"));
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(target_.host));
      auto shaken = co_await tls.async_handshake(ssl::stream_base::client, kAwait);
      if (auto ec = std::get<0>(shaken)) co_return std::unexpected("TLS handshake: " + failure(ec));
    }
    auto upgraded = co_await ws_.async_handshake(target_.host_header, target_.path_and_query, kAwait);
    if (auto ec = std::get<0>(upgraded)) co_return std::unexpected("websocket upgrade: " + failure(ec));
    co_return std::expected<void, std::string>{};
  }

  Task<WsRead> read() override {
    buffer_.clear();
    auto got = co_await ws_.async_read(buffer_, kAwait);
    const beast::error_code ec = std::get<0>(got);
    if (ec == websocket::error::closed) co_return WsRead{WsClosed{}};
    if (ec && !aborted_ && is_end_of_stream(ec)) co_return WsRead{WsEnded{}};
    if (ec) co_return WsRead{WsError{failure(ec)}};
    if (ws_.got_binary()) co_return WsRead{WsOtherFrame{}};
    co_return WsRead{WsText{beast::buffers_to_string(buffer_.data())}};
  }

  Task<std::expected<void, std::string>> send_text(const std::string& text) override {
    ws_.text(true);
    auto sent = co_await ws_.async_write(asio::buffer(text), kAwait);
    if (auto ec = std::get<0>(sent)) co_return std::unexpected(failure(ec));
    co_return std::expected<void, std::string>{};
  }

  void abort() override {
    aborted_ = true;
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static constexpr bool kTls = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;
  static std::string aborted_text() { return "operation timed out"; }
  // After abort() every failure is the time limit's, whatever the socket reports.
  std::string failure(const beast::error_code& ec) const { return aborted_ ? aborted_text() : ec.message(); }

  Target target_;
  tcp::resolver resolver_;
  Ws ws_;
  beast::flat_buffer buffer_;
  bool aborted_ = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// The TLS stream needs its context for as long as it lives.
class TlsConnection final : public WsConnection {
 public:
  TlsConnection(util::runtime::Executor ex, Target target, std::size_t max_message)
      : context_(make_context()), inner_(ex, std::move(target), max_message, context_) {}
  Task<std::expected<void, std::string>> connect() override { return inner_.connect(); }
  Task<WsRead> read() override { return inner_.read(); }
  Task<std::expected<void, std::string>> send_text(const std::string& text) override { return inner_.send_text(text); }
  void abort() override { inner_.abort(); }

 private:
  static ssl::context make_context() {
    ssl::context c(ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(ssl::verify_peer);
    return c;
  }
  ssl::context context_;
  BeastConnection<TlsWs> inner_;
};

}  // namespace

std::expected<std::unique_ptr<WsConnection>, std::string> new_ws_connection(util::runtime::Executor ex,
                                                                            const std::string& url,
                                                                            std::size_t max_message_bytes) {
  auto target = read_target(url);
  if (!target) return std::unexpected(std::move(target).error());
  if (target->tls) return std::make_unique<TlsConnection>(ex, std::move(*target), max_message_bytes);
  return std::make_unique<BeastConnection<PlainWs>>(ex, std::move(*target), max_message_bytes);
}

}  // namespace tembrel::realtime
