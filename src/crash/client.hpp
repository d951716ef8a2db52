#pragma once
// The crash-report client: builds Sentry envelopes and delivers them from a thread of its own.
// Capturing never waits for the network; an unreachable service only costs that thread time.
#include "crash/dsn.hpp"
#include "crash/event.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tembrel::crash {

// The product name, "@" and the build's version ("Tembrel@1.0.36"), computed once.
const std::string& release_name();
inline constexpr std::string_view kEnvironment = "production";

using BeforeSend = std::function<Event(Event)>;

// How the delivery of one captured event ended.
enum class Delivery {
  Delivered,  // the service took it (a 2xx answer)
  // It never goes: the service refused it for good (a 4xx answer other than 408 and 429), or this
  // client sends nothing of it (disabled, or the event was sampled out).
  Refused,
  // Not this time: the service could not be reached or was busy or failing (5xx, 408, 429, any
  // other answer), the queue was full, or the client closed before it went.
  NotYet,
};
// Told once for each captured event: on the sender's thread, or on the capturing one when the
// event never reaches the queue.
using OnDelivery = std::function<void(Delivery)>;

struct ClientOptions {
  std::string dsn;  // empty: the client is disabled and sends nothing
  std::string release = release_name();
  std::string environment = std::string(kEnvironment);
  double sample_rate = 1.0;         // every error event is sent
  double traces_sample_rate = 0.0;  // no performance traces (none are produced)
  BeforeSend before_send;           // called on the capturing thread; its result is sent
  std::chrono::milliseconds shutdown_timeout{2000};
  std::size_t max_queued = 64;
  std::shared_ptr<const util::Clock> clock;
};

// The sendable envelope of one event with its attachments.
std::string build_envelope(const Dsn& dsn, const Event& event, const std::vector<Attachment>& attachments);

class Client {
 public:
  // Fails when a non-empty DSN does not parse.
  static std::expected<std::shared_ptr<Client>, CrashError> start(ClientOptions options);
  ~Client();  // close(shutdown_timeout)
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fills in id, release, environment and time, runs the before-send hook and queues the
  // envelope. Returns the event id (32 hex digits); `done` hears how its delivery ended.
  std::string capture_event(Event event, std::vector<Attachment> attachments = {}, OnDelivery done = {});
  std::string capture_message(std::string text, Level level);

  // Waits up to `timeout` for everything queued to be delivered (or to fail), and told.
  bool flush(std::chrono::milliseconds timeout);
  // flush(), then stops the sender, abandoning a delivery still running.
  bool close(std::chrono::milliseconds timeout);
  bool close() { return close(shutdown_timeout()); }

  bool enabled() const;
  std::chrono::milliseconds shutdown_timeout() const;
  // Envelopes delivered with a 2xx answer, and attempts that failed (for tests and diagnostics).
  std::size_t delivered() const;
  std::size_t failed() const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Hands one message event to `client` (the program's, which start-up hands to every part that
// reports) and returns its id at once; nothing is sent (and nullopt returned) without a client
// or when it is disabled.
std::optional<std::string> capture_crash_report_message(Client* client, std::string text, Level level);
// The same as a plain function of the text, for parts that take their reporting as one.
std::function<void(std::string)> crash_report_sender(std::shared_ptr<Client> client, Level level);

// Type name and message of an exception; the message is empty for payloads that are neither
// a std::exception nor a text.
ExceptionInfo describe_exception(std::exception_ptr error);

}  // namespace tembrel::crash
