#pragma once
// The one HTTP client of every call to the service: libcurl easy handles, TLS with peer and
// host-name verification, a total time limit per request, default headers. Blocking: run the
// calls on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tembrel::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

// The kinds of failure, each with its one-line description.
enum class TransportKind {
  Builder,   // the request could not be formed
  Request,   // connection, TLS or time limit before the answer arrived
  Redirect,  // a redirect could not be followed
  Body,      // the answer's body could not be read
  Decode,    // a 2xx body did not decode into the expected record
  TooLarge,  // a 2xx body was longer than the client takes
};

struct TransportError {
  TransportKind kind = TransportKind::Request;
  std::string url;  // empty when the address is not known
  std::uint64_t limit = 0;  // TooLarge: the most the client takes
  // "builder error", "error sending request for url (https://...)", ...
  std::string text() const;
};

// The most an answer of the service may hold: far above any real one, far below what would
// strain the program's memory.
inline constexpr std::size_t kMaxAnswerBytes = 8u << 20;

std::string_view transport_kind_text(TransportKind kind);

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Replaces the client's limit for this request alone.
  std::optional<std::chrono::milliseconds> time_limit;
  // Bearer token; sent as "Authorization: Bearer <token>" and never shown anywhere.
  std::optional<std::string> bearer_token;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  std::string url;
};

struct HttpClientOptions {
  // Total limit on one request, from sending until the whole answer is in.
  std::chrono::milliseconds time_limit{30'000};
  Headers default_headers;
  // A longer answer is not read on: a success fails as TooLarge, a failure status keeps its
  // status with an empty body.
  std::size_t max_body_bytes = kMaxAnswerBytes;
};

class HttpClient {
 public:
  // Fails (builder error) when libcurl cannot be set up; there is no client without a limit.
  static std::expected<HttpClient, TransportError> build(HttpClientOptions options);

  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// True when a header value may be sent: no control characters other than tab.
bool is_valid_header_value(std::string_view value);

}  // namespace tembrel::api
