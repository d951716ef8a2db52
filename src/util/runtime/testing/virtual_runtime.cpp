#include "util/runtime/testing/virtual_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <system_error>

namespace tembrel::util::runtime {

namespace detail {
bool wait_blocking_idle(std::chrono::milliseconds limit);
bool blocking_in_flight();
}  // namespace detail

struct VirtualRuntime::Impl {
  boost::asio::io_context io{1};
  std::exception_ptr failure;
};

VirtualRuntime::VirtualRuntime(UtcTime start)
    : impl_(std::make_unique<Impl>()), clock_(std::make_shared<ManualClock>(start)),
      timers_(std::make_unique<ManualTimers>(clock_)) {}

VirtualRuntime::~VirtualRuntime() {
  // Blocking jobs finish by posting to io; let them, so none touches it after it is gone.
  detail::wait_blocking_idle(std::chrono::seconds(30));
  // Parked sleepers own coroutine frames bound to io: drop them while io still exists.
  timers_.reset();
  impl_->io.restart();
  impl_->io.poll();
}

Executor VirtualRuntime::executor() const { return impl_->io.get_executor(); }

TaskHandle VirtualRuntime::spawn(Task<void> task, std::string name) {
  auto wrap = [](Task<void> t, Impl* impl) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::operation_aborted) throw;  // a cancel, handled by spawn()
      if (!impl->failure) impl->failure = std::current_exception();
    } catch (...) {
      if (!impl->failure) impl->failure = std::current_exception();
    }
  };
  return runtime::spawn(executor(), wrap(std::move(task), impl_.get()), std::move(name));
}

void VirtualRuntime::rethrow_failure() {
  if (auto f = std::exchange(impl_->failure, nullptr)) std::rethrow_exception(f);
}

void VirtualRuntime::run_until_idle() {
  for (;;) {
    impl_->io.restart();
    if (impl_->io.poll() > 0) continue;
    if (!detail::blocking_in_flight()) {
      impl_->io.restart();
      if (impl_->io.poll() == 0) break;
      continue;
    }
    if (!detail::wait_blocking_idle(std::chrono::seconds(30)))
      throw std::runtime_error("blocking work did not finish");
  }
  rethrow_failure();
}

void VirtualRuntime::advance(std::chrono::nanoseconds d) {
  const MonoTime target = clock_->now_mono() + d;
  for (;;) {
    run_until_idle();
    auto next = timers_->next_deadline();
    if (!next || *next > target) break;
    const auto now = clock_->now_mono();
    if (*next > now) clock_->advance(*next - now);
    timers_->fire_due();
  }
  const auto now = clock_->now_mono();
  if (target > now) clock_->advance(target - now);
  timers_->fire_due();
  run_until_idle();
}

}  // namespace tembrel::util::runtime
