#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::util {

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);
// URL-safe alphabet ("-", "_") without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const std::uint8_t> data);
std::string base64url_encode(std::string_view data);

struct Base64Error {
  std::string message;  // "invalid base64 text"
};

// Standard alphabet; padding optional (padded and unpadded texts decode). No whitespace or
// other characters; non-zero bits left over in the last character are refused.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);
// URL-safe alphabet; padding optional.
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace tembrel::util
