#pragma once
// A store with a damaged page, as a failing disk or a torn write leaves one.
#include <filesystem>
#include <string>

namespace tembrel::testing {

// Writes garbage over the first page of `table`'s tree in the store file (closed, its log
// checkpointed); false when the table cannot be found.
bool damage_table(const std::filesystem::path& file, const std::string& table);

}  // namespace tembrel::testing
