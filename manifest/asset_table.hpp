#pragma once
// The interface's files, compressed with Brotli when the program is built.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/app_context.hpp"

namespace tembrel::manifest {

struct CompressedAsset {
  const char* path;
  const std::uint8_t* data;
  std::size_t size;
};

// A table over compressed entries; each lookup decompresses its entry anew.
class BrotliAssetTable final : public shell::AssetTable {
 public:
  explicit BrotliAssetTable(std::span<const CompressedAsset> entries);
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::string> paths() const override;
  // "'sha256-<base64>'" of every script module in the table.
  std::vector<std::string> script_hashes() const override;

 private:
  std::span<const CompressedAsset> entries_;
};

// Decompresses one Brotli stream; nothing when it is not a valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The content-security-policy source of a script: "'sha256-" + base64(SHA-256) + "'".
std::string script_hash_source(std::span<const std::uint8_t> plain);

}  // namespace tembrel::manifest
