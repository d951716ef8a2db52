#include "app/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace tembrel::app {
namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

std::string unpacks_too_large(std::uint64_t limit) {
  return fmt::format("the update package unpacks to more than {} bytes", limit);
}

}  // namespace

std::expected<std::vector<platform::ProgramFile>, std::string> read_update_package(std::span<const std::uint8_t> bytes,
                                                                                  std::uint64_t max_unpacked_bytes) {
  // libarchive reads every form a name can take in a tar archive (the POSIX prefix, GNU long
  // names, pax path records): each entry is judged by the name it would really be unpacked as.
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return std::unexpected(std::string("the update package cannot be unpacked"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(std::string("the update package is not a complete gzip archive"));

  std::vector<platform::ProgramFile> files;
  std::set<std::string> names;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Only a gzip-compressed archive is a package; a plain tar or anything else is not.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
      return std::unexpected(std::string("the update package is not a complete gzip archive"));
    if (r != ARCHIVE_OK)
      return std::unexpected(fmt::format("the update package is not a valid tar archive: {}", archive_text(a.get())));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    std::string_view n = name;
    while (n.starts_with("./")) n.remove_prefix(2);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && (n.empty() || n == "." || n == "./")) continue;  // the archive's own top folder
    if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry) || !plain_name(n))
      return std::unexpected(fmt::format("the update package holds an entry that cannot be installed: {}", name));
    // Checked before anything is written: a second copy would replace the first half-way.
    if (!names.emplace(n).second) return std::unexpected(fmt::format("the update package names {} twice", n));
    // Refused before the memory is spent: a few hundred kilobytes of gzip can declare hundreds of
    // megabytes of zeros. The count of what is read holds entries whose declared size says less.
    const std::uint64_t room = max_unpacked_bytes - unpacked;
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) > room)
      return std::unexpected(unpacks_too_large(max_unpacked_bytes));
    std::string content;
    char buf[65536];
    for (;;) {
      const la_ssize_t got = archive_read_data(a.get(), buf, sizeof buf);
      if (got < 0) return std::unexpected(fmt::format("the update package is cut short: {}", archive_text(a.get())));
      if (got == 0) break;
      if (static_cast<std::uint64_t>(got) > room - content.size()) return std::unexpected(unpacks_too_large(max_unpacked_bytes));
      content.append(buf, static_cast<std::size_t>(got));
    }
    unpacked += content.size();
    files.push_back({std::string(n), std::move(content), (archive_entry_perm(entry) & 0111) != 0});
  }
  if (files.empty()) return std::unexpected(std::string("the update package holds no files"));
  return files;
}

}  // namespace tembrel::app
