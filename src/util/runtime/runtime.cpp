#include "util/runtime/runtime.hpp"

#include "util/log.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/notify.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tembrel::util::runtime {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kRuntimeTarget = "tembrel_lib::util::runtime";

std::mutex g_hook_mu;
EscapeHook g_hook;
TerminateHook g_terminate_hook;

[[noreturn]] void run_terminate_hook() {
  TerminateHook hook;
  {
    std::lock_guard lk(g_hook_mu);
    hook = g_terminate_hook;
  }
  if (hook) hook();
  std::abort();
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_aborted(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// An io_context on named threads; run() continues after a handler throws. A group with a
// maximum above its size adds a thread whenever more jobs are queued or running than it has
// threads (see job_queued()).
struct ThreadGroup {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::string prefix;
  unsigned max_threads;
  std::mutex threads_mu;
  std::vector<NamedThread> threads;
  std::vector<std::thread::id> ids;
  std::mutex ids_mu;
  std::atomic<unsigned> jobs{0};
  bool stopped = false;

  ThreadGroup(std::string name_prefix, unsigned n, unsigned max = 0) : prefix(std::move(name_prefix)) {
    if (n == 0) n = 1;
    max_threads = std::max(n, max);
    std::lock_guard lk(threads_mu);
    for (unsigned i = 0; i < n; ++i) add_thread();
  }
  // Under threads_mu.
  void add_thread() {
    threads.emplace_back(prefix + std::to_string(threads.size()), [this] {
      {
        std::lock_guard lk(ids_mu);
        ids.push_back(std::this_thread::get_id());
      }
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
          report_escaped("runtime handler", std::current_exception());
        }
      }
    });
  }
  void job_queued() {
    const unsigned now = ++jobs;
    std::lock_guard lk(threads_mu);
    if (stopped || now <= threads.size() || threads.size() >= max_threads) return;
    try {
      add_thread();
    } catch (const std::system_error&) {
      // No thread to be had: the job waits for one of the others.
    }
  }
  void job_done() { --jobs; }
  bool contains(std::thread::id id) {
    std::lock_guard lk(ids_mu);
    for (auto& i : ids)
      if (i == id) return true;
    return false;
  }
  void stop() {
    guard.reset();
    io.stop();
    std::vector<NamedThread> joining;
    {
      std::lock_guard lk(threads_mu);
      stopped = true;
      joining = std::move(threads);
      threads.clear();
    }
    for (auto& t : joining) t.join();
  }
  ~ThreadGroup() { stop(); }
};

// Blocking work in flight (for VirtualRuntime::run_until_idle).
std::mutex g_blocking_mu;
std::condition_variable g_blocking_cv;
std::size_t g_blocking_in_flight = 0;

std::mutex g_pool_mu;
std::vector<ThreadGroup*> g_pools;  // stack: the newest runtime's pool serves

ThreadGroup& fallback_pool() {
  // For code running without a Runtime (tests on virtual time); lives until exit.
  static auto* pool = new ThreadGroup("rt-blocking-f", 2, 64);
  return *pool;
}

ThreadGroup& current_pool() {
  std::lock_guard lk(g_pool_mu);
  if (!g_pools.empty()) return *g_pools.back();
  return fallback_pool();
}

}  // namespace

void set_escape_hook(EscapeHook hook) {
  std::lock_guard lk(g_hook_mu);
  g_hook = std::move(hook);
}

void set_terminate_hook(TerminateHook hook) {
  {
    std::lock_guard lk(g_hook_mu);
    g_terminate_hook = std::move(hook);
  }
  std::set_terminate(run_terminate_hook);
}

void report_escaped(std::string_view name, std::exception_ptr error) noexcept {
  try {
    log::error(kRuntimeTarget, "{} ended by an uncaught error: {}", name, describe(error));
    EscapeHook hook;
    {
      std::lock_guard lk(g_hook_mu);
      hook = g_hook;
    }
    if (hook) hook(name, error);
  } catch (...) {
  }
}

Task<Executor> current_executor() { co_return co_await asio::this_coro::executor; }

struct Runtime::Impl {
  std::shared_ptr<const Clock> clock = system_clock();
  SteadyTimers timers{clock};
  // Declared so that the blocking pool goes first: its queued jobs hold handlers and executors
  // of the workers' io_context.
  std::unique_ptr<ThreadGroup> workers;
  std::unique_ptr<ThreadGroup> blocking;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->blocking =
      std::make_unique<ThreadGroup>("rt-blocking-", options.blocking_threads, options.max_blocking_threads);
  impl_->workers = std::make_unique<ThreadGroup>("rt-worker-", options.worker_threads);
  std::lock_guard lk(g_pool_mu);
  g_pools.push_back(impl_->blocking.get());
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  {
    std::lock_guard lk(g_pool_mu);
    std::erase(g_pools, impl_->blocking.get());
  }
  impl_->blocking->stop();
  impl_->workers->stop();
}

Executor Runtime::executor() const { return impl_->workers->io.get_executor(); }
asio::io_context& Runtime::io_context() const { return impl_->workers->io; }
Timers& Runtime::timers() const { return impl_->timers; }
const Clock& Runtime::clock() const { return *impl_->clock; }
bool Runtime::on_worker_thread() const { return impl_->workers->contains(std::this_thread::get_id()); }

namespace detail {

// Counts one job of the blocking pool from its queuing until the job (run or dropped) is gone.
struct InFlight {
  InFlight() {
    std::lock_guard lk(g_blocking_mu);
    ++g_blocking_in_flight;
  }
  InFlight(InFlight&& o) noexcept : live(std::exchange(o.live, false)) {}
  InFlight(const InFlight&) = delete;
  ~InFlight() {
    if (!live) return;
    {
      std::lock_guard lk(g_blocking_mu);
      --g_blocking_in_flight;
    }
    g_blocking_cv.notify_all();
  }
  bool live = true;
};

Task<void> run_blocking_erased(std::function<void()> work) {
  auto& pool = current_pool();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&pool, &work](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        // Keeps the caller's context alive (and run() from returning) while the work runs.
        auto tracked = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        // `token` is captured first so that it is destroyed last, after everything else.
        pool.job_queued();
        asio::post(pool.io, [token = InFlight{}, h = std::move(handler), tracked = std::move(tracked), &work,
                             &pool]() mutable {
          work();
          pool.job_done();
          asio::post(std::move(tracked), std::move(h));
        });
      },
      asio::use_awaitable);
}

// Waits until no blocking work is in flight or `limit` passes; true when none is left.
bool wait_blocking_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(g_blocking_mu);
  return g_blocking_cv.wait_for(lk, limit, [] { return g_blocking_in_flight == 0; });
}
bool blocking_in_flight() {
  std::lock_guard lk(g_blocking_mu);
  return g_blocking_in_flight > 0;
}

void block_on_erased(Executor ex, Task<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(ex, std::move(task), [&done](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  fut.get();
}

}  // namespace detail

void spawn_detached(Executor ex, Task<void> task, std::string name) {
  asio::co_spawn(asio::make_strand(ex), std::move(task), [name = std::move(name)](std::exception_ptr e) {
    if (e) report_escaped(name, e);
  });
}

struct TaskHandle::State {
  Executor strand;
  asio::cancellation_signal signal;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> finished{false};
  Notify done;
};

TaskHandle spawn(Executor ex, Task<void> task, std::string name) {
  auto st = std::make_shared<TaskHandle::State>();
  st->strand = asio::make_strand(ex);
  asio::co_spawn(st->strand, std::move(task),
                 asio::bind_cancellation_slot(st->signal.slot(), [st, name = std::move(name)](std::exception_ptr e) {
                   if (e && !(st->cancel_requested && is_aborted(e))) report_escaped(name, e);
                   st->finished = true;
                   st->done.notify_waiters();
                   st->done.notify_one();
                 }));
  TaskHandle h;
  h.state_ = std::move(st);
  return h;
}

void TaskHandle::cancel() {
  if (!state_ || state_->finished) return;
  state_->cancel_requested = true;
  // The signal belongs to the task's strand; emit it there.
  asio::post(state_->strand, [st = state_] {
    if (!st->finished) st->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const { return state_ && state_->finished; }

Task<void> TaskHandle::join() {
  auto st = state_;
  if (!st) co_return;
  while (!st->finished) co_await st->done.wait();
  st->done.notify_one();  // let the next joiner through too
}

}  // namespace tembrel::util::runtime
