#pragma once
// The proof key (RFC 7636, S256) and the state of one browser sign-in, and its address.
#include <cstdint>
#include <string>
#include <string_view>

namespace tembrel::auth {

inline constexpr std::string_view kFlowLogTarget = "tembrel_lib::auth::flow";
// Used when the configured web-site address does not parse.
inline constexpr std::string_view kDefaultWebBaseUrl = "https://app.tembrel.io";

// 32 random bytes as base64url without padding (43 characters).
std::string generate_verifier();
// 32 further random bytes as lowercase hexadecimal (64 characters).
std::string generate_state();
// base64url(SHA-256(verifier)) without padding.
std::string challenge_for(std::string_view verifier);

// <web base> with the path "/desktop/sign-in" and "challenge", "state", "port" form-encoded in
// that order. A base that is not a URL is logged and replaced by the built-in default.
std::string sign_in_address(std::string_view web_base_url, std::string_view challenge, std::string_view state,
                            std::uint16_t port);
// <web base> + "/desktop/signed-in"
std::string signed_in_redirect(std::string_view web_base_url);

}  // namespace tembrel::auth
