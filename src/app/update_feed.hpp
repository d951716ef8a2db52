#pragma once
// The updater behind the window shell's updater seam: reads the release feed (one JSON document:
// "version", "notes", "pub_date" and per platform the package's "url" and "signature") and
// compares the offered version with the running one as semantic versions; downloads the package,
// checks its minisign signature against the build's key and replaces the program's files with
// the package's.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_package.hpp"
#include "shell/app_context.hpp"
#include "shell/plugins.hpp"

namespace tembrel::app {

inline constexpr std::string_view kFeedPlatform = "linux-x86_64";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// "1.2.3", "v1.2.3", "1.2.3-rc.1+build.5"; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as `a` has lower, equal or higher precedence than `b` (build
// metadata does not count; a pre-release comes before its release).
int compare_semver(const SemVer& a, const SemVer& b);

// The trusted comment the release signing writes into a package's minisign signature, binding
// the signature to one release: "tembrel <version> <file>", the version exactly as the feed
// offers it and the file the last segment of the package's address.
std::string release_trusted_comment(std::string_view version, std::string_view file);
// The package's file name: the last path segment of its address, percent-decoded; none when the
// address has no such segment.
std::optional<std::string> package_file_name(std::string_view url);

// How much and how long the download of a package may take.
struct DownloadLimits {
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::chrono::milliseconds deadline = std::chrono::minutes(30);
};

class FeedUpdater final : public shell::Updater {
 public:
  // `install_dir` empty: the folder of the running program.
  FeedUpdater(shell::UpdaterConfig config, std::string current_version, std::filesystem::path install_dir = {},
              DownloadLimits limits = {});
  // Blocking: one request to the feed.
  shell::ShellResult<std::optional<shell::UpdateInfo>> check() override;
  // Blocking: the whole package in memory, `on_chunk` called for every piece as it arrives.
  shell::ShellResult<std::vector<std::uint8_t>> download(const shell::UpdateInfo& info, Progress on_chunk) override;
  // The signature checked, and its trusted comment naming this release and package, then the
  // package's files written beside the installed ones and renamed over them.
  shell::ShellResult<void> install(const shell::UpdateInfo& info, const std::vector<std::uint8_t>& package) override;

 private:
  shell::UpdaterConfig config_;
  std::string current_version_;
  std::filesystem::path install_dir_;
  DownloadLimits limits_;
};

// The updater plug-in with a FeedUpdater configured from the application context.
std::unique_ptr<shell::Plugin> feed_updater_plugin();

}  // namespace tembrel::app
