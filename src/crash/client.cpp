#include "crash/client.hpp"

#include "tembrel/build_config.hpp"
#include "util/result.hpp"
#include "util/runtime/named_thread.hpp"

#include <curl/curl.h>
#include <cxxabi.h>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>

namespace tembrel::crash {

namespace {

const char* env_first(std::initializer_list<const char*> names) {
  for (auto* n : names)
    if (const char* v = std::getenv(n); v && *v) return v;
  return nullptr;
}

size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

int abort_check(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && out ? out : name;
  std::free(out);
  return s;
}

}  // namespace

const std::string& release_name() {
  static const std::string name = fmt::format("{}@{}", build::kProductName, build::kVersion);
  return name;
}

ExceptionInfo describe_exception(std::exception_ptr error) {
  ExceptionInfo info;
  if (!error) return info;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    info.value = e.what();
  } catch (const char* s) {
    info.value = s ? s : "";
  } catch (const std::string& s) {
    info.value = s;
  } catch (...) {
  }
  try {
    std::rethrow_exception(error);
  } catch (...) {
    if (auto* t = abi::__cxa_current_exception_type()) info.type = demangle(t->name());
  }
  return info;
}

std::string build_envelope(const Dsn& dsn, const Event& event, const std::vector<Attachment>& attachments) {
  nlohmann::ordered_json header{{"event_id", event.event_id},
                                {"dsn", fmt::format("{}://{}@{}{}/{}", dsn.scheme, dsn.public_key, dsn.host, dsn.path,
                                                    dsn.project_id)}};
  const std::string payload = event.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out = header.dump() + "\n";
  out += nlohmann::ordered_json{{"type", "event"}, {"length", payload.size()}}.dump() + "\n";
  out += payload + "\n";
  for (auto& a : attachments) {
    nlohmann::ordered_json ah{{"type", "attachment"},
                              {"length", a.bytes.size()},
                              {"filename", a.filename},
                              {"content_type", a.content_type},
                              {"attachment_type", "event.attachment"}};
    out += ah.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    out += a.bytes + "\n";
  }
  return out;
}

struct Client::Impl {
  ClientOptions opt;
  std::optional<Dsn> dsn;
  std::string url, auth;

  std::mutex mu;
  std::condition_variable cv;
  struct Queued {
    std::string envelope;
    OnDelivery done;
  };
  std::deque<Queued> queue;
  bool in_flight = false;
  bool stopping = false;
  std::atomic<bool> abort{false};
  std::atomic<std::size_t> delivered{0}, failed{0};
  std::mt19937_64 rng{std::random_device{}()};
  util::runtime::NamedThread sender;

  void run() {
    for (;;) {
      Queued next;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return stopping || !queue.empty(); });
        if (queue.empty() || abort) return;
        next = std::move(queue.front());
        queue.pop_front();
        in_flight = true;
      }
      const Delivery result = post(next.envelope);
      (result == Delivery::Delivered ? delivered : failed)++;
      // Told before a flush can return, so what waits on the delivery has it once flushed.
      tell(next.done, result);
      next = {};
      {
        std::lock_guard lk(mu);
        in_flight = false;
      }
      cv.notify_all();
    }
  }

  static void tell(const OnDelivery& done, Delivery result) {
    if (!done) return;
    try {
      done(result);
    } catch (...) {
      // The sender goes on with the next event whatever the listener does.
    }
  }

  Delivery post(const std::string& body) {
    CURL* h = curl_easy_init();
    if (!h) return Delivery::NotYet;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, ("X-Sentry-Auth: " + auth).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_check);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abort);
    // The proxy comes from the environment: the plain one for http, the TLS one (else the
    // plain one) for https. libcurl itself ignores the upper-case HTTP_PROXY.
    const char* proxy = dsn->scheme == "https" ? env_first({"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
                                               : env_first({"HTTP_PROXY", "http_proxy"});
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy : "");
    if (const char* no_proxy = env_first({"NO_PROXY", "no_proxy"})) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc == CURLE_OK && status >= 200 && status < 300) return Delivery::Delivered;
    // A request the service will never take; a timeout, a rate limit or the service's own
    // failure may pass, and so may what only a proxy or a portal answers.
    if (rc == CURLE_OK && status >= 400 && status < 500 && status != 408 && status != 429) return Delivery::Refused;
    return Delivery::NotYet;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::shared_ptr<Client>, CrashError> Client::start(ClientOptions options) {
  auto impl = std::make_unique<Impl>();
  options.clock = util::required_clock(std::move(options.clock), "the crash client");
  if (!options.dsn.empty()) {
    auto d = TEMBREL_TRY(parse_dsn(options.dsn));
    impl->dsn = std::move(d);
    impl->url = impl->dsn->envelope_url();
    impl->auth = impl->dsn->auth_header(fmt::format("tembrel.native/{}", build::kVersion));
    // libcurl's own set-up, once for the process whichever client or request comes first.
    [[maybe_unused]] static const CURLcode curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  impl->opt = std::move(options);
  auto* raw = impl.get();
  if (raw->dsn) raw->sender = util::runtime::NamedThread("crash-report", [raw] { raw->run(); });
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() { close(impl_->opt.shutdown_timeout); }

bool Client::enabled() const { return impl_->dsn.has_value(); }
std::chrono::milliseconds Client::shutdown_timeout() const { return impl_->opt.shutdown_timeout; }
std::size_t Client::delivered() const { return impl_->delivered; }
std::size_t Client::failed() const { return impl_->failed; }

std::string Client::capture_event(Event event, std::vector<Attachment> attachments, OnDelivery done) {
  auto& s = *impl_;
  if (event.event_id.empty()) event.event_id = new_event_id();
  if (event.release.empty()) event.release = s.opt.release;
  if (event.environment.empty()) event.environment = s.opt.environment;
  if (event.timestamp == util::UtcTime{}) event.timestamp = s.opt.clock->now_utc();
  const std::string id = event.event_id;
  if (!s.dsn) {
    Impl::tell(done, Delivery::Refused);
    return id;
  }
  if (s.opt.sample_rate < 1.0) {
    std::unique_lock lk(s.mu);
    if (std::uniform_real_distribution<double>(0.0, 1.0)(s.rng) >= s.opt.sample_rate) {
      lk.unlock();
      Impl::tell(done, Delivery::Refused);
      return id;
    }
  }
  if (s.opt.before_send) {
    try {
      event = s.opt.before_send(std::move(event));
    } catch (...) {
      // A failing hook must not lose the report; the event goes out as captured.
    }
  }
  std::string envelope = build_envelope(*s.dsn, event, attachments);
  {
    std::unique_lock lk(s.mu);
    const bool full = s.queue.size() >= s.opt.max_queued;
    if (s.stopping || full) {
      lk.unlock();
      if (full) std::fputs("crash report dropped: delivery queue is full\n", stderr);
      Impl::tell(done, Delivery::NotYet);
      return id;
    }
    s.queue.push_back({std::move(envelope), std::move(done)});
  }
  s.cv.notify_all();
  return id;
}

std::string Client::capture_message(std::string text, Level level) {
  Event e;
  e.level = level;
  e.message = std::move(text);
  return capture_event(std::move(e));
}

bool Client::flush(std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  if (!s.dsn) return true;
  std::unique_lock lk(s.mu);
  return s.cv.wait_for(lk, timeout, [&] { return s.queue.empty() && !s.in_flight; });
}

bool Client::close(std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  if (!s.dsn) return true;
  {
    std::lock_guard lk(s.mu);
    if (s.stopping) return s.queue.empty();
  }
  const bool drained = flush(timeout);
  {
    std::lock_guard lk(s.mu);
    s.stopping = true;
    s.abort = true;
  }
  s.cv.notify_all();
  s.sender.join();
  // What never went is told so.
  std::deque<Impl::Queued> left;
  {
    std::lock_guard lk(s.mu);
    left.swap(s.queue);
  }
  for (auto& q : left) Impl::tell(q.done, Delivery::NotYet);
  return drained;
}

std::optional<std::string> capture_crash_report_message(Client* client, std::string text, Level level) {
  if (!client || !client->enabled()) return std::nullopt;
  return client->capture_message(std::move(text), level);
}

std::function<void(std::string)> crash_report_sender(std::shared_ptr<Client> client, Level level) {
  return [client = std::move(client), level](std::string text) {
    (void)capture_crash_report_message(client.get(), std::move(text), level);
  };
}

}  // namespace tembrel::crash
