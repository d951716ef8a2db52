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

std::expected<std::vector<platform::ProgramFile>, std::string> read_update_package(std::span<const std::uint8_t> bytes);

}  // namespace tembrel::app
