#include "manifest/asset_table.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "manifest/app_context.hpp"
#include "manifest/asset_data.hpp"

namespace tembrel::manifest {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buf[64 * 1024];
  std::size_t avail_in = in.size();
  const std::uint8_t* next_in = in.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  }
  // A stream that ends early, or holds more bytes after its end, is no valid entry.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::string script_hash_source(std::span<const std::uint8_t> plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(plain.data(), plain.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

BrotliAssetTable::BrotliAssetTable(std::span<const CompressedAsset> entries) : entries_(entries) {}

std::optional<std::vector<std::uint8_t>> BrotliAssetTable::get(std::string_view path) const {
  for (const auto& e : entries_)
    if (path == e.path) return brotli_decompress({e.data, e.size});
  return std::nullopt;
}

std::vector<std::string> BrotliAssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.emplace_back(e.path);
  return out;
}

std::vector<std::string> BrotliAssetTable::script_hashes() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    std::string_view p(e.path);
    if (p.ends_with(".js") || p.ends_with(".mjs")) {
      if (auto plain = brotli_decompress({e.data, e.size})) out.push_back(script_hash_source(*plain));
    }
  }
  return out;
}

std::shared_ptr<const shell::AssetTable> embedded_assets() {
  static const auto table = std::make_shared<BrotliAssetTable>(
      std::span<const CompressedAsset>(generated::kAssets, generated::kAssetCount));
  return table;
}

}  // namespace tembrel::manifest
