#include "platform/linux/atspi_bus.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tembrel::platform::linux_impl::atspi {

namespace {

// Bus names are at most 255 bytes; object paths have no limit, but nothing sensible is this long.
constexpr std::size_t kMaxReferenceBytes = 1024;

// Shared with the library's callback, which may come after we gave up waiting.
struct Pending {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  bool done = false;
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }
};

bool unsupported(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED);
}

// A connection being opened; one that arrives after we gave up is closed at once.
struct Opening {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
  bool abandoned = false;
  ~Opening() {
    if (connection) g_object_unref(connection);
    if (error) g_error_free(error);
  }
};

}  // namespace

int millis_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

OwnContext::OwnContext(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }

OwnContext::~OwnContext() {
  while (g_main_context_iteration(c_, FALSE)) {
  }
  g_main_context_pop_thread_default(c_);
}

std::expected<GDBusConnection*, std::string> open_bus(GMainContext* context, const std::string& address,
                                                      Deadline deadline) {
  if (millis_until(deadline) <= 0) return std::unexpected("no time left for " + address);
  auto opening = std::make_shared<Opening>();
  GCancellable* cancel = g_cancellable_new();
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(
      address.c_str(), flags, nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Opening>> held(static_cast<std::shared_ptr<Opening>*>(data));
        Opening& o = **held;
        o.connection = g_dbus_connection_new_for_address_finish(result, &o.error);
        o.done = true;
        if (o.abandoned && o.connection) {
          g_object_unref(o.connection);
          o.connection = nullptr;
        }
      },
      new std::shared_ptr<Opening>(opening));
  run_until(context, [&] { return opening->done; }, deadline);
  // Given up at the deadline: cancelled, and whatever comes later is closed by the callback.
  if (!opening->done) {
    opening->abandoned = true;
    g_cancellable_cancel(cancel);
  }
  g_object_unref(cancel);
  if (!opening->done) return std::unexpected("no answer from " + address);
  if (!opening->connection) {
    const std::string why = opening->error && opening->error->message ? opening->error->message : "refused";
    return std::unexpected(why);
  }
  return std::exchange(opening->connection, nullptr);
}

std::vector<Reply> call_all(GMainContext* context, GDBusConnection* bus, std::span<Call> calls, Deadline deadline) {
  std::vector<Reply> out(calls.size());
  const int left = millis_until(deadline);
  if (left <= 0 || !bus) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].params) g_variant_unref(g_variant_ref_sink(calls[i].params));
      out[i].outcome = left <= 0 ? Outcome::Cut : Outcome::Failed;
    }
    return out;
  }
  GCancellable* cancel = g_cancellable_new();
  std::vector<std::shared_ptr<Pending>> pending;
  pending.reserve(calls.size());
  for (const auto& c : calls) {
    auto p = pending.emplace_back(std::make_shared<Pending>());
    g_dbus_connection_call(
        bus, c.to.bus.c_str(), c.to.path.c_str(), c.iface, c.method, c.params, G_VARIANT_TYPE(c.reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, left, cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> held(static_cast<std::shared_ptr<Pending>*>(data));
          Pending& r = **held;
          r.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &r.error);
          r.done = true;
        },
        new std::shared_ptr<Pending>(std::move(p)));
  }
  run_until(
      context, [&] { return std::all_of(pending.begin(), pending.end(), [](const auto& p) { return p->done; }); },
      deadline);
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Pending& p = *pending[i];
    if (!p.done || g_error_matches(p.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      out[i].outcome = Outcome::Cut;
    } else if (p.reply) {
      out[i].outcome = Outcome::Answered;
      out[i].value = Variant(std::exchange(p.reply, nullptr));
    } else {
      out[i].outcome = p.error && unsupported(p.error) ? Outcome::Unsupported : Outcome::Failed;
    }
  }
  return out;
}

Reply call(GMainContext* context, GDBusConnection* bus, Call c, Deadline deadline) {
  return std::move(call_all(context, bus, std::span<Call>(&c, 1), deadline).front());
}

std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string out = std::string("unix:path=") + escaped;
      g_free(escaped);
      return out;
    }
  }
  return {};
}

std::optional<std::vector<Node>> nodes_of(GVariant* list, std::size_t max) {
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(so)"))) return std::nullopt;
  // Counted from the list's framing, before any element is read.
  if (g_variant_n_children(list) > max) return std::nullopt;
  std::vector<Node> out;
  out.reserve(g_variant_n_children(list));
  GVariantIter it;
  g_variant_iter_init(&it, list);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&it, "(&s&o)", &bus, &path)) {
    if (std::strlen(bus) > kMaxReferenceBytes || std::strlen(path) > kMaxReferenceBytes) return std::nullopt;
    out.push_back({bus, path});
  }
  return out;
}

std::optional<std::string> bounded_string(GVariant* s, std::size_t max) {
  if (!s || !g_variant_is_of_type(s, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize length = 0;
  const gchar* text = g_variant_get_string(s, &length);
  if (length > max) return std::nullopt;
  return std::string(text, length);
}

std::optional<std::string> cut_string(GVariant* s, std::size_t max) {
  if (!s || !g_variant_is_of_type(s, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize length = 0;
  const gchar* text = g_variant_get_string(s, &length);
  if (length <= max) return std::string(text, length);
  // The bus carries valid UTF-8: step back to the start of a character.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text, end);
}

}  // namespace tembrel::platform::linux_impl::atspi
