#include "auth/pkce.hpp"

#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/url.hpp"

namespace tembrel::auth {
namespace {
constexpr std::string_view kSignInPath = "/desktop/sign-in";
}  // namespace

std::string generate_verifier() { return util::base64url_encode(util::random_bytes(32)); }

std::string generate_state() { return util::to_hex(util::random_bytes(32)); }

std::string challenge_for(std::string_view verifier) {
  auto digest = util::sha256(verifier);
  return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

std::string sign_in_address(std::string_view web_base_url, std::string_view challenge, std::string_view state,
                            std::uint16_t port) {
  const std::string query = "challenge=" + util::form_encode(challenge) + "&state=" + util::form_encode(state) +
                            "&port=" + std::to_string(port);
  if (auto out = util::with_path_and_query(web_base_url, kSignInPath, query)) return *out;
  log::error(kFlowLogTarget, "[auth] web base url is not a url: {}", web_base_url);
  return util::with_path_and_query(kDefaultWebBaseUrl, kSignInPath, query).value_or(std::string(kDefaultWebBaseUrl));
}

std::string signed_in_redirect(std::string_view web_base_url) {
  return std::string(web_base_url) + "/desktop/signed-in";
}

}  // namespace tembrel::auth
