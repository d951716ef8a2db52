#include "crash/dsn.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tembrel::crash {

namespace {
CrashError bad(std::string_view why) { return {fmt::format("invalid crash-report DSN: {}", why)}; }
bool all_of(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
}  // namespace

std::expected<Dsn, CrashError> parse_dsn(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(bad("not an absolute address"));
  const boost::urls::url_view u = *parsed;
  Dsn d;
  d.scheme = std::string(u.scheme());
  if (d.scheme != "https" && d.scheme != "http") return std::unexpected(bad("scheme must be http or https"));
  if (!u.has_userinfo() || u.encoded_user().empty()) return std::unexpected(bad("no public key"));
  d.public_key = std::string(u.user());
  if (u.host().empty()) return std::unexpected(bad("no host"));
  d.host = std::string(u.encoded_host_and_port());
  if (u.has_query() || u.has_fragment()) return std::unexpected(bad("unexpected query or fragment"));
  std::string path(u.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::unexpected(bad("no project id"));
  d.project_id = path.substr(slash + 1);
  d.path = path.substr(0, slash);
  if (!all_of(d.project_id, [](int c) { return std::isalnum(c); }))
    return std::unexpected(bad("project id must be letters and digits"));
  return d;
}

std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

std::string Dsn::auth_header(std::string_view client) const {
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, public_key);
}

}  // namespace tembrel::crash
