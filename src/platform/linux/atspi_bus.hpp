#pragma once
// Calls on the accessibility bus over private GDBus connections, every one of them asynchronous
// and ended by the caller's deadline, and the bounded unpacking of what comes back: a program in
// front may answer anything, of any size, as late as it likes.
#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembrel::platform::linux_impl::atspi {

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left until the deadline, 0 when it has passed.
int millis_until(Deadline deadline);

// The calling thread's default main context is `c` while this lives, so that nothing started here
// (a call's answer, a connection's "closed" notice) lands in the window toolkit's main loop.
// Ending, it runs what is left, such as the notices of calls given up.
class OwnContext {
 public:
  explicit OwnContext(GMainContext* c);
  ~OwnContext();
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

 private:
  GMainContext* c_;
};

// Runs `context` until `done()` holds or the deadline passes.
template <class Done>
void run_until(GMainContext* context, Done done, Deadline deadline) {
  while (!done()) {
    const int left = millis_until(deadline);
    if (left <= 0) return;
    GSource* timer = g_timeout_source_new(static_cast<guint>(left));
    g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

// An owned value.
struct Variant {
  GVariant* v = nullptr;
  explicit Variant(GVariant* x = nullptr) : v(x) {}
  Variant(Variant&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  Variant& operator=(Variant&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~Variant() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
  // Child `i` of a container.
  Variant child(std::size_t i) const { return Variant(g_variant_get_child_value(v, i)); }
};

// An object on the bus.
struct Node {
  std::string bus;
  std::string path;
  bool operator==(const Node&) const = default;
  auto operator<=>(const Node&) const = default;
};

enum class Outcome {
  Answered,
  Unsupported,  // the callee lacks the object, interface, method or property
  Failed,       // an error, or an answer of another type than asked for
  Cut,          // no answer by the deadline
};

struct Reply {
  Outcome outcome = Outcome::Failed;
  Variant value;
  explicit operator bool() const { return outcome == Outcome::Answered; }
};

struct Call {
  Node to;
  const char* iface;
  const char* method;
  GVariant* params;  // floating or null; consumed
  const char* reply_type;
};

// A private connection to the bus at `address`, opened by the deadline. A connection that comes
// after that is closed as soon as `context` runs again.
std::expected<GDBusConnection*, std::string> open_bus(GMainContext* context, const std::string& address,
                                                      Deadline deadline);

// Every call sent at once, answers awaited together until the deadline; calls left without an
// answer are cancelled, never waited for.
std::vector<Reply> call_all(GMainContext* context, GDBusConnection* bus, std::span<Call> calls, Deadline deadline);
Reply call(GMainContext* context, GDBusConnection* bus, Call c, Deadline deadline);

// The address of the user's session bus: the environment's, else the systemd user bus; never an
// X11 autolaunch, which would start a bus of its own.
std::string session_bus_address();

// Limits on what is taken from an answer: replies over them are refused before anything is
// copied out of them.
inline constexpr std::size_t kMaxNodes = 20000;       // objects in one list
inline constexpr std::size_t kMaxNameBytes = 4096;    // names and identifiers
inline constexpr std::size_t kMaxTextBytes = 8192;    // texts (cut, not refused)
inline constexpr std::size_t kMaxAttributes = 256;    // entries of an attribute set

// The objects of an a(so) list; nothing when it holds more than `max` or a name longer than a
// bus name or object path can sensibly be.
std::optional<std::vector<Node>> nodes_of(GVariant* list, std::size_t max = kMaxNodes);

// A string value no longer than `max` bytes; nothing when it is longer or not a string.
std::optional<std::string> bounded_string(GVariant* s, std::size_t max = kMaxNameBytes);

// A string value cut to at most `max` bytes, at a character boundary.
std::optional<std::string> cut_string(GVariant* s, std::size_t max = kMaxTextBytes);

}  // namespace tembrel::platform::linux_impl::atspi
