#include "auth/pkce.hpp"

#include <curl/curl.h>

#include <optional>

#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"

namespace tembrel::auth {

std::string generate_verifier() { return util::base64url_encode(util::random_bytes(32)); }

std::string generate_state() { return util::to_hex(util::random_bytes(32)); }

std::string challenge_for(std::string_view verifier) {
  auto digest = util::sha256(verifier);
  return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

std::optional<std::string> with_path_and_query(std::string_view base, const std::string& query) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  std::string text(base);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_PATH, "/desktop/sign-in", 0) == CURLUE_OK) {
    char* existing = nullptr;
    std::string q = query;
    if (curl_url_get(u, CURLUPART_QUERY, &existing, 0) == CURLUE_OK && existing && *existing)
      q = std::string(existing) + "&" + query;
    curl_free(existing);
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_QUERY, q.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
      out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

std::string sign_in_address(std::string_view web_base_url, std::string_view challenge, std::string_view state,
                            std::uint16_t port) {
  const std::string query = "challenge=" + form_encode(challenge) + "&state=" + form_encode(state) +
                            "&port=" + std::to_string(port);
  if (auto out = with_path_and_query(web_base_url, query)) return *out;
  log::error(kFlowLogTarget, "[auth] web base url is not a url: {}", web_base_url);
  return with_path_and_query(kDefaultWebBaseUrl, query).value_or(std::string(kDefaultWebBaseUrl));
}

std::string signed_in_redirect(std::string_view web_base_url) {
  return std::string(web_base_url) + "/desktop/signed-in";
}

}  // namespace tembrel::auth
