#pragma once
// The update package: a gzip-compressed tar archive of the program's files, all at its top
// level. Only plain files with plain names are taken; anything else refuses the whole package.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/program_files.hpp"

namespace tembrel::app {

// The most an update package may take: downloaded, and unpacked (all its files together), so a
// small download cannot make the program hold far more than a large one would.
inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

// The package's files, refused whole when they would unpack to more than `max_unpacked_bytes`
// together: judged by each entry's declared size before its bytes are read, and by what was read.
std::expected<std::vector<platform::ProgramFile>, std::string> read_update_package(
    std::span<const std::uint8_t> bytes, std::uint64_t max_unpacked_bytes = kMaxPackageBytes);

}  // namespace tembrel::app
