#pragma once
// Replacing the installed program's own files with those of an update.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tembrel::platform {

struct ProgramFile {
  std::string name;   // one plain file name inside the program's folder
  std::string bytes;
  bool executable = false;
};

// Writes every file beside its target (flushed to the disk), then renames each over its target
// and flushes the folder, so each file is either the old one or the whole new one. A failure
// before the renames removes what was written and leaves the installed files as they were.
std::expected<void, std::string> replace_program_files(const std::filesystem::path& dir,
                                                       const std::vector<ProgramFile>& files);

}  // namespace tembrel::platform
