#pragma once
// Verification of minisign signatures: the key and the signature as the minisign tool writes
// them (or those files' whole text in base64, as update feeds carry them), both signature forms
// ("Ed" over the data, "ED" over its BLAKE2b-512 hash) and the signed trusted comment.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tembrel::app {

struct MinisignVerified {
  std::string trusted_comment;
};

// Succeeds only when `signature` was made by the key of `public_key` over exactly `data` and its
// trusted comment is the one that key signed.
std::expected<MinisignVerified, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                             std::span<const std::uint8_t> data);

}  // namespace tembrel::app
