#include "realtime/ws_client.hpp"

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "util/runtime/runtime.hpp"

namespace tembrel::realtime {
namespace {

namespace asio = boost::asio;
using util::runtime::Task;

// A TLS listener on loopback with a freshly made self-signed certificate for 127.0.0.1, which
// no trust store holds; it takes one connection and offers its certificate.
class SelfSignedTlsListener {
 public:
  SelfSignedTlsListener() : context_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(context_.native_handle(), cert);
    SSL_CTX_use_PrivateKey(context_.native_handle(), key);
    X509_free(cert);
    EVP_PKEY_free(key);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ssl::stream<asio::ip::tcp::socket> stream(io_, context_);
      acceptor_.accept(stream.next_layer(), ec);
      if (!ec) stream.handshake(asio::ssl::stream_base::server, ec);
    });
  }
  ~SelfSignedTlsListener() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/socket.io/?EIO=4&transport=websocket"; }

 private:
  asio::io_context io_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

Task<std::expected<void, std::string>> connect_to(const std::string& url) {
  const auto ex = co_await util::runtime::current_executor();
  auto conn = new_ws_connection(ex, url, 1024);
  if (!conn) co_return std::unexpected(conn.error());
  co_return co_await (*conn)->connect();
}

TEST(WsClient, RefusesACertificateNoTrustStoreVouchesFor) {
  util::runtime::Runtime rt;
  SelfSignedTlsListener server;
  auto result = util::runtime::block_on(rt, connect_to(server.url()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("TLS handshake: ")) << result.error();
  EXPECT_NE(result.error().find("certificate verify failed"), std::string::npos) << result.error();
}

TEST(WsClient, OnlyWebsocketAddresses) {
  util::runtime::Runtime rt;
  for (const char* url : {"https://127.0.0.1/socket.io/", "ftp://127.0.0.1/", "not an address", "ws:///path"}) {
    auto result = util::runtime::block_on(rt, connect_to(url));
    EXPECT_FALSE(result) << url;
  }
}

// Read on their own by Boost.URL 1.81, these name the dotted address with the rest as a path:
// the client refuses them before it connects anywhere with the member's token.
TEST(WsClient, RefusesHostNamesThatStartLikeAnIpv4Address) {
  util::runtime::Runtime rt;
  for (const char* url :
       {"ws://127.0.0.1.example.com/x", "wss://10.0.0.1.nip.io/socket.io/?EIO=4", "ws://127.0.0.1.nip.io:8080/"}) {
    auto conn = new_ws_connection(rt.executor(), url, 1024);
    ASSERT_FALSE(conn) << url;
    EXPECT_TRUE(conn.error().starts_with("invalid address")) << url << ": " << conn.error();
  }
}

}  // namespace
}  // namespace tembrel::realtime
