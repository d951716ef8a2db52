#include "api/http_client.hpp"

#include "api/error.hpp"
#include "util/url.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>


namespace tembrel::api {
namespace {

bool curl_ready() {
  // libcurl's own set-up, once for the process whichever request comes first; its outcome stays.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init == CURLE_OK;
}

struct Body {
  std::string bytes;
  std::size_t max = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  if (body->bytes.size() + size * n > body->max) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, size * n);
  return size * n;
}

// Every descriptor of the program is close-on-exec, libcurl's sockets included.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// The system's trusted certificates, read once for the process from where libcurl would read
// them. libcurl reads and parses them again for each connection: for Debian's bundle of 144
// certificates that is about 16 ms of CPU for every request. Null when none could be read.
X509_STORE* trusted_store() {
  static X509_STORE* const store = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    X509_STORE* s = X509_STORE_new();
    if (s == nullptr) return s;
    bool loaded = false;
    if (v->cainfo != nullptr) loaded = X509_STORE_load_file(s, v->cainfo) == 1 || loaded;
    if (v->capath != nullptr) loaded = X509_STORE_load_path(s, v->capath) == 1 || loaded;
    if (!loaded) {
      X509_STORE_free(s);
      return static_cast<X509_STORE*>(nullptr);
    }
    // The flags libcurl gives the store it builds.
    X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return s;
  }();
  return store;
}

// Each connection's TLS set-up trusts the store above; without it, no peer is trusted.
CURLcode use_trusted_store(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = trusted_store();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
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
    case TransportKind::TooLarge: return "response body too large";
  }
  return "error sending request";
}

std::string TransportError::text() const {
  std::string out(transport_kind_text(kind));
  if (kind == TransportKind::TooLarge) out += " (over " + std::to_string(limit) + " bytes)";
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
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
  const std::optional<std::string> address = util::request_address(request.url);
  if (!address) return fail(TransportKind::Builder, {});
  const std::string& url = *address;
  // Plain http only to this machine (tests, the demo); the service is reached over TLS.
  const bool loopback = util::is_loopback_url(url);
  if (!url.starts_with("https://") && !(url.starts_with("http://") && loopback)) return fail(TransportKind::Builder, {});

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

  Body body;
  body.max = options_.max_body_bytes;
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trusted certificates come from the store read once, not from libcurl's own reading.
  if (curl_easy_setopt(e.h, CURLOPT_SSL_CTX_FUNCTION, use_trusted_store) == CURLE_OK) {
    curl_easy_setopt(e.h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e.h, CURLOPT_CAPATH, nullptr);
  }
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
  // A declared length past the limit is refused before the body comes.
  curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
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
    const bool too_large = body.too_large || rc == CURLE_FILESIZE_EXCEEDED;
    // Once the status line is in, what fails is the reading of the body. A failure status
    // stays what it is (a 401 is still a 401) with the body read as empty; a success whose
    // body is lost is of no use.
    if (status >= 100 && status <= 999 && !is_success_status(static_cast<std::uint16_t>(status))) {
      HttpResponse cut;
      cut.status = static_cast<std::uint16_t>(status);
      cut.url = url;
      return cut;
    }
    if (too_large) return std::unexpected(TransportError{TransportKind::TooLarge, url, options_.max_body_bytes});
    return fail(status > 0 ? TransportKind::Body : TransportKind::Request, url);
  }
  if (status < 100 || status > 999) return fail(TransportKind::Request, url);
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(status);
  out.body = std::move(body.bytes);
  out.url = url;
  return out;
}

}  // namespace tembrel::api
