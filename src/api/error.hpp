#pragma once
// The failure value of the service calls and its display texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace tembrel::api {

struct ApiErrorHttp {
  std::uint16_t status = 0;
  std::optional<std::string> code;  // never empty
  bool operator==(const ApiErrorHttp&) const = default;
};

struct ApiErrorTransport {
  std::string text;
  bool operator==(const ApiErrorTransport&) const = default;
};

struct ApiError {
  std::variant<ApiErrorHttp, ApiErrorTransport> value;

  static ApiError http(std::uint16_t status, std::optional<std::string> code = std::nullopt);
  static ApiError transport(std::string text);

  bool is_http() const { return std::holds_alternative<ApiErrorHttp>(value); }
  bool is_transport() const { return std::holds_alternative<ApiErrorTransport>(value); }
  // The status of an Http error, 0 for Transport.
  std::uint16_t status() const;
  bool operator==(const ApiError&) const = default;
};

// "{status} {code}", "{status}" or the transport text.
std::string fmt_api_error(const ApiError& error);
std::string api_error_to_string(const ApiError& error);

// The Http error for a failure status and the answer's body (read leniently as text).
ApiError api_error_from_response(std::uint16_t status, std::string_view body);

// True for 200..299.
constexpr bool is_success_status(std::uint16_t status) {
  return static_cast<std::uint16_t>(status - 200) < 100;
}

// The registered reason phrase, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status);
// "404 Not Found"
std::string status_with_reason(std::uint16_t status);

// Nothing when the organisation id is a UUID text, else the refusal text naming the path template.
std::optional<std::string> check_org_id(std::string_view path_template, std::string_view org_id);

}  // namespace tembrel::api

template <>
struct fmt::formatter<tembrel::api::ApiError> : fmt::formatter<std::string_view> {
  auto format(const tembrel::api::ApiError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tembrel::api::fmt_api_error(e), ctx);
  }
};
