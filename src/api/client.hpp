#pragma once
// The per-call API client and the shared steps of every endpoint call.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "util/json.hpp"

namespace tembrel::api {

// Where the service is and how long a per-call request may take. The program uses the
// built-in addresses; tests point it at a loopback server.
struct ApiConfig {
  std::string api_base_url;  // ends in "/api/v1", no trailing slash
  std::chrono::milliseconds call_time_limit{30'000};

  static ApiConfig built_in();
};

// {"x-client-type": "DESKTOP"}
Headers client_type_headers();

// A new client with the config's limit and the identifying header. There is no fallback
// without a limit: when it cannot be built the call fails as a builder error.
std::expected<HttpClient, TransportError> build_api_client(const ApiConfig& config);

// A request with a compact JSON body.
HttpRequest json_request(Method method, std::string url, const nlohmann::ordered_json& body);

std::expected<HttpResponse, ApiError> send_for_api_error(const HttpClient& client, const HttpRequest& request);

// A 2xx body read strictly as T (its util::json::JsonRead); anything else is undecodable.
template <class T>
std::optional<T> decode_answer(std::string_view body) {
  auto value = util::json::parse_as<T>(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Sends and decodes a 2xx body as T; a failure status becomes an Http error read from the body,
// everything else a Transport error.
template <class T>
std::expected<T, ApiError> call_api(const HttpClient& client, const HttpRequest& request) {
  auto response = send_for_api_error(client, request);
  if (!response) return std::unexpected(std::move(response).error());
  auto decoded = decode_answer<T>(response->body);
  if (!decoded) return std::unexpected(ApiError::transport(TransportError{TransportKind::Decode, response->url}.text()));
  return std::move(*decoded);
}

// The text-failure style: a failure status gives `status_prefix` followed by "404 Not Found";
// the body of a failure is not read.
template <class T>
std::expected<T, std::string> call_text(const HttpClient& client, const HttpRequest& request,
                                        std::string_view status_prefix) {
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error().text());
  if (!is_success_status(response->status))
    return std::unexpected(std::string(status_prefix) + status_with_reason(response->status));
  auto decoded = decode_answer<T>(response->body);
  if (!decoded) return std::unexpected(TransportError{TransportKind::Decode, response->url}.text());
  return std::move(*decoded);
}

}  // namespace tembrel::api
