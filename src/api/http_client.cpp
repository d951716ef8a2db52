#include "api/http_client.hpp"

#include "api/error.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>

namespace tembrel::api {
namespace {

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

bool curl_ready() {
  std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return g_curl_init == CURLE_OK;
}

size_t append_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Every descriptor of the program is close-on-exec, libcurl's sockets included.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string_view transport_kind_text(TransportKind kind) {
  switch (kind) {
    case TransportKind::Builder: return "builder error";
    case TransportKind::Request: return "error sending request";
    case TransportKind::Redirect: return "error following redirect";
    case TransportKind::Body: return "request or response body error";
    case TransportKind::Decode: return "error decoding response body";
  }
  return "error sending request";
}

std::string TransportError::text() const {
  std::string out(transport_kind_text(kind));
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool is_loopback_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = lower(scheme), h = lower(host);
      ok = (s == "http" || s == "https") && (h == "127.0.0.1" || h == "[::1]" || h == "localhost");
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && !only_dots);
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence counts as one invalid sequence.
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++k;
    }
    if (k == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

std::expected<HttpClient, TransportError> HttpClient::build(HttpClientOptions options) {
  if (!curl_ready()) return std::unexpected(TransportError{TransportKind::Builder, {}});
  if (options.time_limit <= std::chrono::milliseconds::zero())
    return std::unexpected(TransportError{TransportKind::Builder, {}});
  for (const auto& [name, value] : options.default_headers)
    if (name.empty() || !is_valid_header_value(name) || !is_valid_header_value(value))
      return std::unexpected(TransportError{TransportKind::Builder, {}});
  return HttpClient(std::move(options));
}

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) const {
  auto fail = [&](TransportKind kind, std::string url) {
    return std::unexpected(TransportError{kind, std::move(url)});
  };
  // An address that does not parse is not known to the text either.
  CURLU* parsed = curl_url();
  std::string url;
  bool url_ok = parsed && curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
  if (url_ok) {
    char* full = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &full, 0) == CURLUE_OK) url = full;
    curl_free(full);
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      std::string s = lower(scheme);
      // Plain http only to this machine (tests, the demo); the service is reached over TLS.
      url_ok = s == "https" || (s == "http" && is_loopback_url(request.url));
    } else {
      url_ok = false;
    }
    curl_free(scheme);
  }
  if (parsed) curl_url_cleanup(parsed);
  if (!url_ok || url.empty()) return fail(TransportKind::Builder, {});

  Easy e;
  if (!e.h) return fail(TransportKind::Builder, url);
  Headers all = options_.default_headers;
  for (const auto& h : request.headers) all.push_back(h);
  if (request.bearer_token) all.emplace_back("Authorization", "Bearer " + *request.bearer_token);
  bool has_content_type = false;
  for (const auto& [name, value] : all) {
    if (name.empty() || !is_valid_header_value(name) || !is_valid_header_value(value) ||
        name.find(':') != std::string::npos)
      return fail(TransportKind::Builder, {});
    if (lower(name) == "content-type") has_content_type = true;
  }
  for (const auto& [name, value] : all) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    e.headers = curl_slist_append(e.headers, line.c_str());
  }
  if (request.body && !has_content_type)
    e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
  // libcurl would add "Expect: 100-continue" for large bodies; the answer should not wait on it.
  e.headers = curl_slist_append(e.headers, "Expect:");

  std::string body;
  const bool loopback = is_loopback_url(url);
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
  // The API never redirects; following one would send a token-refresh body to another address.
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e.h, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
  auto limit = request.time_limit.value_or(options_.time_limit);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
  if (request.method == Method::Post) {
    curl_easy_setopt(e.h, CURLOPT_POST, 1L);
    const std::string& b = request.body ? *request.body : std::string();
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(e.h, CURLOPT_COPYPOSTFIELDS, b.c_str());
  } else {
    curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(e.h);
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL)
      return fail(status >= 300 && status < 400 ? TransportKind::Redirect : TransportKind::Request, url);
    if (rc == CURLE_URL_MALFORMAT) return fail(TransportKind::Builder, url);
    // Once the status line is in, what fails is the reading of the body. A failure status
    // stays what it is (a 401 is still a 401) with the body read as empty; a success whose
    // body is lost is of no use.
    if (status >= 100 && status <= 999 && !is_success_status(static_cast<std::uint16_t>(status))) {
      HttpResponse cut;
      cut.status = static_cast<std::uint16_t>(status);
      cut.url = url;
      return cut;
    }
    return fail(status > 0 ? TransportKind::Body : TransportKind::Request, url);
  }
  if (status < 100 || status > 999) return fail(TransportKind::Request, url);
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(status);
  out.body = std::move(body);
  out.url = url;
  return out;
}

}  // namespace tembrel::api
