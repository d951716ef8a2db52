// The package reader against archives made byte by byte: every way a tar archive can name an
// entry (the POSIX prefix, GNU long names, pax records) is read and judged like a plain name.
#include "app/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tembrel::app {
namespace {

enum class Magic { Posix, Gnu };

// One 512-byte tar header.
std::string header(std::string_view name, char type, std::size_t size, std::string_view link = {},
                   std::string_view prefix = {}, int mode = 0644, Magic magic = Magic::Posix) {
  std::string h(512, '\0');
  auto put = [&](std::size_t at, std::size_t len, std::string_view v) {
    if (!v.empty()) std::memcpy(&h[at], v.data(), std::min(len, v.size()));
  };
  put(0, 100, name);
  put(100, 8, fmt::format("{:07o}", mode));
  put(108, 8, "0000000");
  put(116, 8, "0000000");
  put(124, 12, fmt::format("{:011o}", size));
  put(136, 12, "00000000000");
  h[156] = type;
  put(157, 100, link);
  if (magic == Magic::Posix) {
    put(257, 6, std::string_view("ustar\0", 6));
    put(263, 2, "00");
    put(345, 155, prefix);
  } else {
    put(257, 8, std::string_view("ustar  \0", 8));
  }
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, 7, fmt::format("{:06o}", sum));
  h[154] = '\0';
  return h;
}

std::string padded(std::string body) {
  body.resize((body.size() + 511) / 512 * 512, '\0');
  return body;
}

std::string file(std::string_view name, const std::string& body, int mode = 0644) {
  return header(name, '0', body.size(), {}, {}, mode) + padded(body);
}

// A pax extended header for the next entry: "<length> <key>=<value>\n" records.
std::string pax(std::vector<std::pair<std::string, std::string>> records) {
  std::string body;
  for (const auto& [k, v] : records) {
    const std::string rest = " " + k + "=" + v + "\n";
    std::size_t len = rest.size() + 1;
    while (std::to_string(len).size() + rest.size() != len) ++len;
    body += std::to_string(len) + rest;
  }
  return header("PaxHeaders/x", 'x', body.size()) + padded(body);
}

// A GNU long name for the next entry.
std::string gnu_long_name(const std::string& name) {
  return header("././@LongLink", 'L', name.size() + 1, {}, {}, 0644, Magic::Gnu) + padded(name + '\0');
}

std::string tar(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += e;
  return out + std::string(1024, '\0');
}

// The bytes gzip-compressed as they are.
std::string gzip(const std::string& bytes) {
  std::vector<char> out(bytes.size() + 4096);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "package.tar");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

// A tar archive of files of zeros, gzip-compressed as it is made: the archive itself is never
// held whole, so a package that unpacks to hundreds of megabytes costs the test a few hundred
// kilobytes.
std::string gzip_of_zero_files(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::vector<char> out(4u << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "package.tar");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  const std::string zeros(1u << 20, '\0');
  auto put_zeros = [&](std::uint64_t n) {
    for (; n > 0; n -= std::min<std::uint64_t>(n, zeros.size()))
      archive_write_data(a, zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size())));
  };
  for (const auto& [name, size] : files) {
    const std::string h = header(name, '0', size);
    archive_write_data(a, h.data(), h.size());
    put_zeros((size + 511) / 512 * 512);
  }
  put_zeros(1024);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
std::uint64_t memory_figure(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}
// Starts the peak resident memory afresh; answers the resident memory now.
std::uint64_t reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return memory_figure("VmRSS:");
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UpdatePackage, EveryNameAnArchiveCanCarryIsCheckedAndNoneTwice) {
  const std::string long_name(150, 'a');
  const std::string gnu_name = "tembrel-" + std::string(120, 'b');
  struct Case {
    const char* what;
    std::string archive;  // gzip-compressed unless the case says otherwise
    std::vector<std::string> names;  // taken, in order; empty: refused with `error`
    std::string error;
    std::uint64_t cap = kMaxPackageBytes;
  };
  const std::string huge = gzip_of_zero_files({{"Tembrel", 300ull << 20}});
  EXPECT_LT(huge.size(), 400'000u) << "a small download";
  const std::uint64_t before = reset_peak_memory();
  const std::vector<Case> cases = {
      {"plain files", gzip(tar({file("Tembrel", "program", 0755), file("./tembrel-helper", "helper")})),
       {"Tembrel", "tembrel-helper"}, ""},
      {"the archive's own top folder", gzip(tar({header("./", '5', 0, {}, {}, 0755), file("./Tembrel", "p")})),
       {"Tembrel"}, ""},
      {"the same name twice", gzip(tar({file("Tembrel", "one"), file("tembrel-helper", "h"), file("Tembrel", "two")})),
       {}, "the update package names Tembrel twice"},
      {"the same name with and without ./", gzip(tar({file("./Tembrel", "one"), file("Tembrel", "two")})), {},
       "the update package names Tembrel twice"},
      {"a long name in a pax path record", gzip(tar({pax({{"path", long_name}}), file(long_name.substr(0, 100), "x")})),
       {long_name}, ""},
      {"a pax path record leaving the folder", gzip(tar({pax({{"path", "../Tembrel"}}), file("Tembrel", "x")})), {},
       "the update package holds an entry that cannot be installed: ../Tembrel"},
      {"a pax path record naming a subfolder", gzip(tar({pax({{"path", "lib/libx.so"}}), file("libx.so", "x")})), {},
       "the update package holds an entry that cannot be installed: lib/libx.so"},
      {"a pax path record naming a file a second time",
       gzip(tar({file("Tembrel", "one"), pax({{"path", "Tembrel"}}), file("other", "two")})), {},
       "the update package names Tembrel twice"},
      {"a GNU long name", gzip(tar({gnu_long_name(gnu_name), file(gnu_name.substr(0, 100), "x")})), {gnu_name}, ""},
      {"a GNU long name leaving the folder", gzip(tar({gnu_long_name("../../bin/Tembrel"), file("Tembrel", "x")})), {},
       "the update package holds an entry that cannot be installed: ../../bin/Tembrel"},
      {"a POSIX name prefix", gzip(tar({header("Tembrel", '0', 1, {}, "bin") + padded("x")})), {},
       "the update package holds an entry that cannot be installed: bin/Tembrel"},
      {"a hard link", gzip(tar({file("Tembrel", "x"), header("tembrel-helper", '1', 0, "Tembrel")})), {},
       "the update package holds an entry that cannot be installed: tembrel-helper"},
      {"a symbolic link with a pax linkpath",
       gzip(tar({pax({{"linkpath", "/etc/passwd"}}), header("Tembrel", '2', 0, "x")})), {},
       "the update package holds an entry that cannot be installed: Tembrel"},
      {"no files", gzip(tar({})), {}, "the update package holds no files"},
      {"a tar archive not compressed", tar({file("Tembrel", "x")}), {}, "the update package is not a complete gzip archive"},
      {"not an archive at all", "plain text\n", {}, "the update package is not a complete gzip archive"},
      {"a 300 MiB file in a 300 kB package", huge, {}, "the update package unpacks to more than 268435456 bytes"},
      {"files that pass the cap only together", gzip_of_zero_files({{"Tembrel", 600'000}, {"tembrel-helper", 600'000}}),
       {}, "the update package unpacks to more than 1000000 bytes", 1'000'000},
      {"files that fill the cap exactly", gzip_of_zero_files({{"Tembrel", 600'000}, {"tembrel-helper", 400'000}}),
       {"Tembrel", "tembrel-helper"}, "", 1'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = read_update_package(bytes_of(c.archive), c.cap);
    if (c.names.empty()) {
      ASSERT_FALSE(files) << "taken: " << files->size() << " files";
      EXPECT_EQ(files.error(), c.error);
      continue;
    }
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
  }
  // Refused before the memory was spent, not after.
  const std::uint64_t peak = memory_figure("VmHWM:");
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak - std::min(before, peak), kMaxPackageBytes) << "resident memory taken while the packages were read";
  std::printf("a package of %zu bytes that unpacks to 300 MiB refused; resident memory at most %.1f MiB above the %.1f MiB "
              "before while the packages were read\n",
              huge.size(), double(peak - std::min(before, peak)) / (1 << 20), double(before) / (1 << 20));
}

TEST(UpdatePackage, ContentsAndTheExecutableBitComeThroughWhole) {
  const std::string big(300'000, 'z');  // several reads of the archive
  auto files = read_update_package(bytes_of(gzip(tar({file("Tembrel", big, 0755), file("notes.txt", "n\n", 0644)}))));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].bytes, big);
  EXPECT_TRUE((*files)[0].executable);
  EXPECT_EQ((*files)[1].bytes, "n\n");
  EXPECT_FALSE((*files)[1].executable);
}

TEST(UpdatePackage, ACutArchiveIsRefused) {
  const std::string whole = gzip(tar({file("Tembrel", std::string(200'000, 'q')), file("tembrel-helper", "h")}));
  for (const std::size_t keep : {whole.size() / 2, whole.size() - 8, std::size_t{20}}) {
    SCOPED_TRACE(keep);
    auto files = read_update_package(bytes_of(whole.substr(0, keep)));
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().starts_with("the update package ")) << files.error();
  }
}

}  // namespace
}  // namespace tembrel::app
