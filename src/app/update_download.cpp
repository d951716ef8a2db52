// The feed updater's download, verification and installation of a package.
#include <curl/curl.h>

#include <charconv>

#include <fmt/format.h>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "app/minisign.hpp"
#include "app/update_feed.hpp"
#include "app/update_package.hpp"
#include "platform/autostart.hpp"
#include "util/url.hpp"

namespace tembrel::app {
namespace {

// A stalled transfer ends after this long without a byte; a slow one may take as long as it needs.
constexpr long kConnectSecs = 30;
constexpr long kStallSecs = 60;

struct Transfer {
  CURL* h = nullptr;
  shell::Updater::Progress* on_chunk = nullptr;
  std::uint64_t max_bytes = 0;
  std::optional<std::uint64_t> total;
  std::vector<std::uint8_t> body;
  std::optional<long> refused_status;
  bool too_large = false;
};

// A Content-Length that is a plain decimal number; anything else counts as no length.
std::optional<std::uint64_t> content_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return std::nullopt;
  std::string_view v = line.substr(kName.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t->total.reset();  // a new answer (after a redirect) starts over
  if (auto n = content_length(line)) t->total = n;
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t->refused_status = status;
    return 0;  // a refused answer's body is not the package
  }
  const std::size_t n = size * count;
  // An answer without a length is held to the ceiling as it arrives.
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), data, data + n);
  if (t->on_chunk && *t->on_chunk) (*t->on_chunk)(n, t->total);
  return n;
}

}  // namespace

shell::ShellResult<std::vector<std::uint8_t>> FeedUpdater::download(const shell::UpdateInfo& info, Progress on_chunk) {
  const std::string& url = info.download_url;
  const bool loopback = util::is_loopback_url(url);
  if (!url.starts_with("https://") && !loopback)
    return shell::shell_error(fmt::format("refusing to download the update from {}: not an https address", url));
  CURL* h = curl_easy_init();
  if (!h) return shell::shell_error(api::TransportError{api::TransportKind::Builder, url}.text());
  Transfer t;
  t.h = h;
  t.on_chunk = &on_chunk;
  t.max_bytes = limits_.max_package_bytes;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  const std::string agent = fmt::format("Tembrel/{}", current_version_);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSecs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSecs);
  // A declared length past the ceiling is refused before the body; the whole transfer has a deadline.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_package_bytes));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.deadline.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t took_us = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &took_us);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);

  const bool refused_before_body = (rc == CURLE_OK || rc == CURLE_FILESIZE_EXCEEDED) && (status < 200 || status > 299);
  if (t.refused_status || refused_before_body) {
    const auto refused = static_cast<std::uint16_t>(t.refused_status.value_or(status));
    return shell::shell_error(
        fmt::format("`Download request failed with status: {}`", api::status_with_reason(refused)));
  }
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return shell::shell_error(fmt::format("the update package is larger than {} bytes", limits_.max_package_bytes));
  // A stall or a slow connection times out as well, long before the deadline; curl's own reading
  // of the time taken may fall a hair short of the deadline it enforced.
  if (rc == CURLE_OPERATION_TIMEDOUT && std::chrono::microseconds(took_us) * 10 >= limits_.deadline * 9) {
    return shell::shell_error(fmt::format("the update download did not finish within its time limit ({} s)",
                                          std::chrono::duration_cast<std::chrono::seconds>(limits_.deadline).count()));
  }
  if (rc != CURLE_OK) {
    const bool body_broke = status >= 200 && status <= 299;
    return shell::shell_error(api::TransportError{body_broke ? api::TransportKind::Body : api::TransportKind::Request, url}.text());
  }
  return std::move(t.body);
}

shell::ShellResult<void> FeedUpdater::install(const shell::UpdateInfo& info, const std::vector<std::uint8_t>& package) {
  if (config_.public_key.empty()) return shell::shell_error("no update key is configured in this build");
  auto verified = verify_minisign(config_.public_key, info.signature, package);
  if (!verified) return shell::shell_error(verified.error());
  // A valid signature of another release (an older package offered as a newer version) is
  // refused: the signed comment names the one release it is for.
  const auto file = package_file_name(info.download_url);
  const std::string expected = release_trusted_comment(info.version, file.value_or(""));
  if (!file || verified->trusted_comment != expected) {
    return shell::shell_error(fmt::format("the update's signature is for another release: its trusted comment is '{}', not '{}'",
                                          verified->trusted_comment, expected));
  }
  auto files = read_update_package(package);
  if (!files) return shell::shell_error(files.error());
  std::filesystem::path dir = install_dir_;
  if (dir.empty()) {
    auto exe = platform::current_executable();
    if (!exe) return shell::shell_error(exe.error());
    dir = std::filesystem::path(*exe).parent_path();
  }
  if (auto r = platform::replace_program_files(dir, *files); !r) return shell::shell_error(r.error());
  return {};
}

}  // namespace tembrel::app
