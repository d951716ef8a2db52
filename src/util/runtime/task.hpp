#pragma once
// The coroutine type of the program and the executor it runs on. Only the light Asio headers
// are pulled in here; the heavy ones (co_spawn, timers, operators) stay in .cpp files.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tembrel::util::runtime {

// A coroutine returning T, awaited with co_await.
template <class T>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// Called (besides the error log line) when an exception escapes a detached task or a named
// thread, with the task's or thread's name. The crash reporter installs one at start-up.
using EscapeHook = std::function<void(std::string_view name, std::exception_ptr error)>;
void set_escape_hook(EscapeHook hook);
// What std::terminate runs (a failure nobody caught, wherever it happened); it should end the
// process, which aborts when it returns. std::terminate takes no context of its own, so the hook
// waits here, beside the escape hook. The crash reporter installs one at start-up.
using TerminateHook = std::function<void()>;
void set_terminate_hook(TerminateHook hook);
// Logs the escaped failure and calls the hook; never throws.
void report_escaped(std::string_view name, std::exception_ptr error) noexcept;

// The executor of the running coroutine (co_await current_executor()).
Task<Executor> current_executor();

}  // namespace tembrel::util::runtime
