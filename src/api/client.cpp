#include "api/client.hpp"

#include "tembrel/build_config.hpp"
#include "util/unicode.hpp"

namespace tembrel::api {

ApiConfig ApiConfig::built_in() { return ApiConfig{build::kApiBaseUrl}; }

Headers client_type_headers() { return {{"x-client-type", "DESKTOP"}}; }

std::expected<HttpClient, TransportError> build_api_client(const ApiConfig& config) {
  return HttpClient::build(HttpClientOptions{config.call_time_limit, client_type_headers()});
}

HttpRequest json_request(Method method, std::string url, const nlohmann::ordered_json& body) {
  HttpRequest r;
  r.method = method;
  r.url = std::move(url);
  // Replacing invalid UTF-8 instead of throwing; the texts come from our own store.
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

std::expected<HttpResponse, ApiError> send_for_api_error(const HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  if (!response) return std::unexpected(ApiError::transport(response.error().text()));
  if (!is_success_status(response->status))
    return std::unexpected(api_error_from_response(response->status, util::to_valid_utf8(response->body)));
  return std::move(*response);
}

}  // namespace tembrel::api
