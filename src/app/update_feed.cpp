#include "app/update_feed.hpp"

#include <charconv>

#include <fmt/format.h>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "shell/app_handle.hpp"
#include "util/json.hpp"
#include "util/url.hpp"

namespace tembrel::app {
namespace {

constexpr std::chrono::seconds kFeedTimeLimit{30};
// The feed is a few hundred bytes; a longer answer is not a feed.
constexpr std::size_t kMaxFeedBytes = 1u << 20;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // No leading zeros, as the versioning rules say.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  const auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (!valid_identifier(id) || (all_digits(id) && !numeric(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::string release_trusted_comment(std::string_view version, std::string_view file) {
  return fmt::format("tembrel {} {}", version, file);
}

std::optional<std::string> package_file_name(std::string_view url) {
  const auto parts = util::address_parts(url);
  if (!parts) return std::nullopt;
  const std::string_view path = parts->path;
  const auto slash = path.rfind('/');
  auto name = util::percent_decode(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!name || name->empty()) return std::nullopt;
  return name;
}

FeedUpdater::FeedUpdater(shell::UpdaterConfig config, std::string current_version, std::filesystem::path install_dir,
                         DownloadLimits limits)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      install_dir_(std::move(install_dir)),
      limits_(limits) {}

shell::ShellResult<std::optional<shell::UpdateInfo>> FeedUpdater::check() {
  const auto running = parse_semver(current_version_);
  if (!running) return shell::shell_error(fmt::format("the running version '{}' is not a semantic version", current_version_));
  if (config_.feed_url.empty()) return shell::shell_error("no update feed is configured in this build");
  auto client = api::HttpClient::build(api::HttpClientOptions{kFeedTimeLimit, {}, kMaxFeedBytes});
  if (!client) return shell::shell_error(client.error().text());
  api::HttpRequest request;
  request.url = config_.feed_url;
  auto response = client->send(request);
  if (!response) return shell::shell_error(response.error().text());
  if (!api::is_success_status(response->status)) {
    return shell::shell_error(fmt::format("the update feed answered {}", api::status_with_reason(response->status)));
  }
  auto feed = util::json::parse_strict(response->body);
  if (!feed || !feed->is_object() || !feed->contains("version") || !(*feed)["version"].is_string()) {
    return shell::shell_error("the update feed could not be read: no version");
  }
  const std::string offered_text = (*feed)["version"].get<std::string>();
  const auto offered = parse_semver(offered_text);
  if (!offered) return shell::shell_error(fmt::format("the update feed offers an invalid version '{}'", offered_text));
  if (compare_semver(*offered, *running) <= 0) return std::optional<shell::UpdateInfo>{};

  const auto platforms = feed->find("platforms");
  if (platforms == feed->end() || !platforms->is_object() || !platforms->contains(kFeedPlatform) ||
      !(*platforms)[std::string(kFeedPlatform)].is_object()) {
    return shell::shell_error(fmt::format("the update feed has no package for {}", kFeedPlatform));
  }
  const auto& package = (*platforms)[std::string(kFeedPlatform)];
  shell::UpdateInfo info;
  info.version = offered_text;
  if (package.contains("url") && package["url"].is_string()) info.download_url = package["url"].get<std::string>();
  if (package.contains("signature") && package["signature"].is_string())
    info.signature = package["signature"].get<std::string>();
  if (feed->contains("notes") && (*feed)["notes"].is_string()) info.notes = (*feed)["notes"].get<std::string>();
  return std::optional<shell::UpdateInfo>(std::move(info));
}

namespace {

class FeedUpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  shell::ShellResult<shell::PluginStart> start(const shell::AppHandle& app) override {
    const auto& context = app.context();
    return shell::plugins::updater(std::make_shared<FeedUpdater>(context.updater, context.version))->start(app);
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> feed_updater_plugin() { return std::make_unique<FeedUpdaterPlugin>(); }

}  // namespace tembrel::app
