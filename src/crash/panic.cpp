#include "crash/panic.hpp"

#include "crash/audit.hpp"
#include "tembrel/build_config.hpp"
#include "util/runtime/task.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace tembrel::crash {

namespace {

std::string current_thread_name() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "unnamed";
  return buf;
}

[[noreturn]] void on_terminate(Client* client) {
  std::exception_ptr e = std::current_exception();
  if (e) {
    panic_hook(e, current_thread_name(), client);
  } else {
    std::fprintf(stderr, "thread '%s' terminated without an exception\n", current_thread_name().c_str());
  }
  if (client) client->flush(client->shutdown_timeout());
  std::_Exit(kExitPanic);
}

}  // namespace

std::string panic_text(std::exception_ptr error) { return describe_exception(error).value; }

void panic_hook(std::exception_ptr error, std::string_view thread, Client* client) {
  const ExceptionInfo info = describe_exception(error);
  if (info.value.find(kDestroyedStatePanic) != std::string::npos) std::_Exit(0);
  if (auto* c = client) {
    Event e;
    e.level = Level::Fatal;
    e.exceptions.push_back(info);
    e.tags["thread"] = std::string(thread);
    c->capture_event(std::move(e));
  }
  std::fprintf(stderr, "thread '%.*s' panicked: %s\n", int(thread.size()), thread.data(), info.value.c_str());
  std::fflush(stderr);
}

void install_panic_hook(std::shared_ptr<Client> client) {
  util::runtime::set_escape_hook(
      [client](std::string_view name, std::exception_ptr e) { panic_hook(e, name, client.get()); });
  util::runtime::set_terminate_hook([client] { on_terminate(client.get()); });
}

std::expected<std::shared_ptr<Client>, CrashError> start_crash_reporting(ClientOptions options) {
  if (!options.before_send) options.before_send = audit_crash_report_event;
  auto client = Client::start(std::move(options));
  if (!client) return client;
  install_panic_hook(*client);
  return client;
}

std::expected<std::shared_ptr<Client>, CrashError> start_crash_reporting(std::shared_ptr<const util::Clock> clock) {
  ClientOptions o;
  o.dsn = build::kCrashReportDsn;
  o.clock = std::move(clock);
  return start_crash_reporting(std::move(o));
}

int run_main(const std::function<void()>& body, const std::shared_ptr<Client>& client) {
  try {
    body();
    return 0;
  } catch (...) {
    panic_hook(std::current_exception(), "main", client.get());
    if (client) client->close();
    return kExitPanic;
  }
}

}  // namespace tembrel::crash
