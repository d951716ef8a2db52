#include "platform/data_protection.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <vector>

namespace tembrel::platform {

std::string_view keyring_state_name(KeyringState state) {
  switch (state) {
    case KeyringState::unlocked: return "unlocked";
    case KeyringState::waiting: return "waiting";
    case KeyringState::locked: return "locked";
    case KeyringState::dismissed: return "dismissed";
    case KeyringState::no_provider: return "no_provider";
    case KeyringState::unreadable: return "unreadable";
  }
  return "unreadable";
}

namespace {

constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;

std::string base64_encode(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(3 * in.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool is_protected_value(std::string_view text) { return text.starts_with(kProtectedMarker); }

std::expected<std::string, std::string> seal_with_key(std::string_view key, std::string_view secret) {
  if (key.size() != 32) return std::unexpected(std::string("token protection key has the wrong length"));
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, kNonceLen) != 1) return std::unexpected(std::string("no random bytes for token protection"));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(kNonceLen + secret.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce, nonce + kNonceLen, o);
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kNonceLen, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1)
    return std::unexpected(std::string("token protection failed"));
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceLen + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, o + kNonceLen + secret.size()) != 1)
    return std::unexpected(std::string("token protection failed"));
  return std::string(kProtectedMarker) + base64_encode(out);
}

std::expected<std::string, std::string> open_with_key(std::string_view key, std::string_view text) {
  if (!is_protected_value(text)) return std::unexpected(std::string("not a protected value"));
  if (key.size() != 32) return std::unexpected(std::string("token protection key has the wrong length"));
  auto raw = base64_decode(text.substr(kProtectedMarker.size()));
  if (!raw || raw->size() < static_cast<std::size_t>(kNonceLen + kTagLen))
    return std::unexpected(std::string("protected token value is damaged"));
  const auto* r = reinterpret_cast<const unsigned char*>(raw->data());
  std::size_t clen = raw->size() - kNonceLen - kTagLen;
  std::string plain(clen, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::vector<unsigned char> tag(r + kNonceLen + clen, r + raw->size());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), r) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, r + kNonceLen,
                        static_cast<int>(clen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
    return std::unexpected(std::string("protected token value cannot be unprotected with this user's key"));
  return plain;
}

}  // namespace tembrel::platform
