#pragma once
// What happens to a failure that nobody caught: it is reported as a crash event and printed,
// except the one known shutdown failure, which ends the process quietly with 0.
#include "crash/client.hpp"

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tembrel::crash {

inline constexpr std::string_view kDestroyedStatePanic = "cannot move state from Destroyed";
inline constexpr int kExitPanic = 101;

// The failure's text: a std::exception's what(), a thrown text as is, anything else "".
std::string panic_text(std::exception_ptr error);

// Handles one uncaught failure on the thread named `thread`: ends the process at once with 0
// when its text contains kDestroyedStatePanic; otherwise reports it through `client` (level
// fatal; none: not reported) and prints "thread '<thread>' panicked: <text>" to standard error.
void panic_hook(std::exception_ptr error, std::string_view thread, Client* client);

// Installs panic_hook with `client` for escaped runtime tasks and named threads, and a terminate
// handler that runs it, waits for the report up to the shutdown time-out and ends with 101.
void install_panic_hook(std::shared_ptr<Client> client);

// Starts the client from `options` (the DSN of the build by default) and installs the panic
// hook with it. Fails when the DSN does not parse.
std::expected<std::shared_ptr<Client>, CrashError> start_crash_reporting(ClientOptions options);
std::expected<std::shared_ptr<Client>, CrashError> start_crash_reporting(std::shared_ptr<const util::Clock> clock);

// Runs the main thread's body: 0 when it returns; a failure escaping it goes through panic_hook
// with `client` as the body left it (the body starts crash reporting), which is then closed
// (waiting up to its shutdown time-out), and the result is 101.
int run_main(const std::function<void()>& body, const std::shared_ptr<Client>& client);

}  // namespace tembrel::crash
