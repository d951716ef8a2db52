#include "crash/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "util/url.hpp"

namespace tembrel::crash {

namespace {
CrashError bad(std::string_view why) { return {fmt::format("invalid crash-report DSN: {}", why)}; }
bool all_of(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
}  // namespace

std::expected<Dsn, CrashError> parse_dsn(std::string_view text) {
  // A text the address reader refuses is refused here too, never read another way.
  const auto u = util::address_parts(text);
  if (!u) return std::unexpected(bad("not an absolute address"));
  Dsn d;
  d.scheme = u->scheme;
  if (d.scheme != "https" && d.scheme != "http") return std::unexpected(bad("scheme must be http or https"));
  if (!u->user || u->user->empty()) return std::unexpected(bad("no public key"));
  d.public_key = *u->user;
  if (u->host.empty()) return std::unexpected(bad("no host"));
  d.host = u->host_and_port;
  if (u->query || u->has_fragment) return std::unexpected(bad("unexpected query or fragment"));
  std::string path = u->path;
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
