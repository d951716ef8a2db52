#pragma once
// The compressed entries, written by the build (manifest/gen_assets.cmake).
#include <cstddef>

#include "manifest/asset_table.hpp"

namespace tembrel::manifest::generated {
extern const CompressedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace tembrel::manifest::generated
