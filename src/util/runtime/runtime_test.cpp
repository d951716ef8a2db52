#include "support/wait_for.hpp"
#include "util/log.hpp"
#include "util/runtime/async_mutex.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/race.hpp"
#include "util/runtime/runtime.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tembrel::util::runtime {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::wait_for;

// Installs an escape hook for one test and records what reaches it.
struct EscapeRecorder {
  std::mutex mu;
  std::vector<std::string> names;
  EscapeRecorder() {
    set_escape_hook([this](std::string_view name, std::exception_ptr) {
      std::lock_guard lk(mu);
      names.emplace_back(name);
    });
  }
  ~EscapeRecorder() { set_escape_hook(nullptr); }
  std::vector<std::string> got() {
    std::lock_guard lk(mu);
    return names;
  }
};

TEST(NotifyTest, StoresOnePermitAndWakeCurrentWaitersStoresNone) {
  VirtualRuntime rt;
  Notify n;
  int woken = 0;
  n.notify_one();
  n.notify_one();  // still one permit
  for (int i = 0; i < 2; ++i)
    rt.spawn([](Notify& n, int& w) -> Task<void> {
      co_await n.wait();
      ++w;
    }(n, woken));
  rt.run_until_idle();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(n.waiters(), 1u);

  // notify_waiters wakes the parked one and leaves nothing for a later waiter.
  n.notify_waiters();
  rt.run_until_idle();
  EXPECT_EQ(woken, 2);
  rt.spawn([](Notify& n, int& w) -> Task<void> {
    co_await n.wait();
    ++w;
  }(n, woken));
  rt.run_until_idle();
  EXPECT_EQ(woken, 2);
  n.notify_one();
  rt.run_until_idle();
  EXPECT_EQ(woken, 3);
}

TEST(NotifyTest, WaitForTimesOutOnVirtualTimeAndLeavesNoWaiter) {
  VirtualRuntime rt;
  Notify n;
  std::vector<bool> results;
  auto waiter = [](VirtualRuntime& rt, Notify& n, std::vector<bool>& out) -> Task<void> {
    out.push_back(co_await n.wait_for(rt.timers(), 5s));
  };
  rt.spawn(waiter(rt, n, results));
  rt.advance(4s);
  EXPECT_TRUE(results.empty());
  rt.advance(1s);
  ASSERT_EQ(results, std::vector<bool>{false});
  EXPECT_EQ(n.waiters(), 0u);

  rt.spawn(waiter(rt, n, results));
  rt.advance(1s);
  n.notify_one();
  rt.run_until_idle();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(rt.timers().sleepers(), 0u);
}

TEST(IntervalTest, FirstTickImmediateThenGridWithMissedTicksSkipped) {
  VirtualRuntime rt;
  const auto t0 = rt.clock().now_mono();
  std::vector<std::chrono::seconds> ticks;  // scheduled tick times, relative to t0
  Notify busy_done;
  bool busy = false;
  rt.spawn([](VirtualRuntime& rt, std::vector<std::chrono::seconds>& ticks, bool& busy, MonoTime t0) -> Task<void> {
    Interval iv(rt.timers(), 10s);
    for (int i = 0; i < 4; ++i) {
      auto at = co_await iv.tick();
      ticks.push_back(std::chrono::duration_cast<std::chrono::seconds>(at - t0));
      if (i == 1) {
        busy = true;
        co_await rt.timers().sleep_for(25s);  // overruns two grid points (20 s and 30 s)
        busy = false;
      }
    }
  }(rt, ticks, busy, t0));
  rt.run_until_idle();
  EXPECT_EQ(ticks, std::vector<std::chrono::seconds>{0s});
  rt.advance(10s);
  EXPECT_EQ(ticks, (std::vector<std::chrono::seconds>{0s, 10s}));
  EXPECT_TRUE(busy);
  rt.advance(25s);  // now 35 s: busy ends; 20 s and 30 s were missed
  EXPECT_EQ(ticks, (std::vector<std::chrono::seconds>{0s, 10s, 20s}));
  rt.advance(5s);  // 40 s: the next grid point, not a burst of missed ones
  EXPECT_EQ(ticks, (std::vector<std::chrono::seconds>{0s, 10s, 20s, 40s}));
}

TEST(IntervalTest, TickDueInTheSameTurnAsAMessageIsNotLost) {
  VirtualRuntime rt;
  Channel<int> ch(1);
  std::vector<std::string> passes;
  rt.spawn([](VirtualRuntime& rt, Channel<int>& ch, std::vector<std::string>& passes) -> Task<void> {
    Interval iv(rt.timers(), 1s);
    co_await iv.tick();
    for (int i = 0; i < 2; ++i) {
      auto r = co_await race(ch.receive(), iv.tick());
      passes.push_back(r.index() == 0 ? "message" : "tick");
    }
  }(rt, ch, passes));
  rt.run_until_idle();
  ASSERT_TRUE(ch.try_send(1));  // wakes the receive first
  rt.clock().advance(1s);
  rt.timers().fire_due();  // the tick falls due in the same turn
  rt.run_until_idle();
  EXPECT_EQ(passes, (std::vector<std::string>{"message", "tick"}));
}

TEST(ChannelTest, CloseStillDeliversBufferedValuesThenEnds) {
  VirtualRuntime rt;
  Channel<int> ch(4);
  ASSERT_TRUE(ch.try_send(1));
  ASSERT_TRUE(ch.try_send(2));
  ch.close();
  EXPECT_EQ(ch.try_send(3).error(), TrySendError::Closed);
  std::vector<std::optional<int>> got;
  rt.spawn([](Channel<int>& ch, std::vector<std::optional<int>>& got) -> Task<void> {
    for (int i = 0; i < 4; ++i) got.push_back(co_await ch.receive());
  }(ch, got));
  rt.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, std::nullopt, std::nullopt}));
}

TEST(ChannelTest, CloseWakesEveryParkedReceiverAndSender) {
  VirtualRuntime rt;
  Channel<int> ch(1);
  int ended_receivers = 0;
  std::vector<bool> send_results;
  for (int i = 0; i < 3; ++i)
    rt.spawn([](Channel<int>& ch, int& ended) -> Task<void> {
      if (!co_await ch.receive()) ++ended;
    }(ch, ended_receivers));
  rt.run_until_idle();
  ch.close();
  rt.run_until_idle();
  EXPECT_EQ(ended_receivers, 3);

  Channel<int> full(1);
  ASSERT_TRUE(full.try_send(7));
  for (int i = 0; i < 2; ++i)
    rt.spawn([](Channel<int>& ch, std::vector<bool>& out) -> Task<void> { out.push_back(co_await ch.send(8)); }(
        full, send_results));
  rt.run_until_idle();
  EXPECT_TRUE(send_results.empty());
  full.close();
  rt.run_until_idle();
  EXPECT_EQ(send_results, (std::vector<bool>{false, false}));
  EXPECT_EQ(full.try_receive(), 7);  // what was buffered before the close survives
}

TEST(ChannelTest, BoundedSendWaitsForRoomOrTimesOut) {
  VirtualRuntime rt;
  Channel<std::string> ch(1);
  ASSERT_TRUE(ch.try_send("a"));
  EXPECT_EQ(ch.try_send("b").error(), TrySendError::Full);
  std::vector<SendOutcome> outcomes;
  auto sender = [](VirtualRuntime& rt, Channel<std::string>& ch, std::vector<SendOutcome>& out) -> Task<void> {
    out.push_back(co_await ch.send_for(rt.timers(), "b", 2s));
  };
  rt.spawn(sender(rt, ch, outcomes));
  rt.advance(2s);
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::TimedOut});

  rt.spawn(sender(rt, ch, outcomes));
  rt.advance(1s);
  EXPECT_EQ(ch.try_receive(), "a");
  rt.run_until_idle();
  EXPECT_EQ(outcomes, (std::vector<SendOutcome>{SendOutcome::TimedOut, SendOutcome::Sent}));
  EXPECT_EQ(ch.try_receive(), "b");
}

TEST(RaceTest, WinnerDecidesAndLosersAreCancelled) {
  VirtualRuntime rt;
  Notify n;
  Channel<int> ch(1);
  std::optional<std::size_t> winner;
  bool loser_saw_abort = false;
  auto loser = [](Notify& n, bool& aborted) -> Task<void> {
    try {
      co_await n.wait();
    } catch (const boost::system::system_error& e) {
      aborted = e.code() == boost::asio::error::operation_aborted;
      throw;
    }
  };
  rt.spawn([](VirtualRuntime& rt, Notify& n, Channel<int>& ch, std::optional<std::size_t>& w,
              Task<void> lose) -> Task<void> {
    auto r = co_await race(std::move(lose), rt.timers().sleep_for(1h), ch.receive());
    w = r.index();
    EXPECT_EQ(std::get<2>(r), std::optional<int>(42));
    (void)n;
  }(rt, n, ch, winner, loser(n, loser_saw_abort)));
  rt.advance(10min);
  EXPECT_FALSE(winner);
  ASSERT_TRUE(ch.try_send(42));
  rt.run_until_idle();
  EXPECT_EQ(winner, 2u);
  EXPECT_TRUE(loser_saw_abort);
  EXPECT_EQ(n.waiters(), 0u);
  EXPECT_EQ(rt.timers().sleepers(), 0u);
}

TEST(RaceTest, ValueWokenInTheSameTurnAsTheWinnerStaysInTheChannel) {
  VirtualRuntime rt;
  Channel<int> ch(2);
  Notify n;
  std::vector<std::size_t> winners;
  auto racer = [](VirtualRuntime& rt, Channel<int>& ch, Notify& n, std::vector<std::size_t>& w) -> Task<void> {
    auto r = co_await race(ch.receive(), rt.timers().sleep_for(1s), n.wait());
    w.push_back(r.index());
  };
  rt.spawn(racer(rt, ch, n, winners));
  rt.run_until_idle();
  // The timer's wake-up is queued first, the channel's and the notification's right after it.
  rt.clock().advance(1s);
  rt.timers().fire_due();
  ASSERT_TRUE(ch.try_send(5));
  n.notify_one();
  rt.run_until_idle();
  EXPECT_EQ(winners, std::vector<std::size_t>{1});
  EXPECT_EQ(ch.try_receive(), 5);  // not swallowed by the cancelled receive
  // ...and the cancelled wait handed its permit on.
  rt.spawn(racer(rt, ch, n, winners));
  rt.run_until_idle();
  EXPECT_EQ(winners, (std::vector<std::size_t>{1, 2}));
}

TEST(RaceTest, WithTimeoutGivesValueOrNothing) {
  VirtualRuntime rt;
  Channel<int> ch(1);
  std::vector<std::optional<int>> got;
  auto recv = [](VirtualRuntime& rt, Channel<int>& ch, std::vector<std::optional<int>>& got) -> Task<void> {
    auto r = co_await with_timeout(rt.timers(), 3s, ch.receive());
    got.push_back(r ? *r : std::optional<int>{-1});
  };
  rt.spawn(recv(rt, ch, got));
  rt.advance(3s);
  rt.spawn(recv(rt, ch, got));
  ASSERT_TRUE(ch.try_send(5));
  rt.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{-1, 5}));
}

TEST(AsyncMutexTest, HeldAcrossWaitsAndHandedOverInArrivalOrder) {
  VirtualRuntime rt;
  AsyncMutex mu;
  std::vector<std::string> log;
  auto worker = [](VirtualRuntime& rt, AsyncMutex& mu, std::vector<std::string>& log, std::string name) -> Task<void> {
    auto g = co_await mu.lock();
    log.push_back(name + "+");
    co_await rt.timers().sleep_for(1s);
    log.push_back(name + "-");
  };
  for (auto name : {"a", "b", "c"}) rt.spawn(worker(rt, mu, log, name));
  rt.advance(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(mu.is_locked());
}

TEST(AsyncMutexTest, CancelledWaiterDoesNotKeepTheLock) {
  VirtualRuntime rt;
  AsyncMutex mu;
  auto held = mu.try_lock();
  ASSERT_TRUE(held);
  bool timed_out = false;
  rt.spawn([](VirtualRuntime& rt, AsyncMutex& mu, bool& t) -> Task<void> {
    auto r = co_await with_timeout(rt.timers(), 1s, mu.lock());
    t = !r.has_value();
  }(rt, mu, timed_out));
  rt.advance(1s);
  EXPECT_TRUE(timed_out);
  held.reset();
  EXPECT_FALSE(mu.is_locked());

  AsyncCell<std::vector<int>> cell;
  rt.run([](AsyncCell<std::vector<int>>& c) -> Task<void> {
    auto ref = co_await c.lock();
    ref->push_back(1);
    EXPECT_FALSE(c.try_lock());
  }(cell));
  EXPECT_EQ(cell.try_lock().value()->size(), 1u);
}

TEST(SpawnTest, EscapedExceptionIsReportedNotFatal) {
  EscapeRecorder rec;
  log::LogCapture cap;
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  spawn_detached(
      rt.executor(),
      []() -> Task<void> {
        throw std::runtime_error("boom");
        co_return;
      }(),
      "refresher");
  auto v = block_on(rt, []() -> Task<int> { co_return 7; }());
  EXPECT_EQ(v, 7);
  wait_for([&] { return !rec.got().empty(); }, 1s, 5ms);
  EXPECT_EQ(rec.got(), std::vector<std::string>{"refresher"});
  EXPECT_TRUE(cap.contains("boom"));
}

TEST(SpawnTest, CancelledTaskEndsQuietlyAndJoins) {
  EscapeRecorder rec;
  VirtualRuntime rt;
  Notify never;
  auto h = rt.spawn([](Notify& n) -> Task<void> { co_await n.wait(); }(never));
  bool joined = false;
  rt.spawn([](TaskHandle h, bool& j) -> Task<void> {
    co_await h.join();
    j = true;
  }(h, joined));
  rt.run_until_idle();
  EXPECT_FALSE(h.finished());
  h.cancel();
  rt.run_until_idle();
  EXPECT_TRUE(h.finished());
  EXPECT_TRUE(joined);
  EXPECT_TRUE(rec.got().empty());
}

TEST(RunBlockingTest, ResultAndExceptionComeBackToTheCaller) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 2});
  auto r = block_on(rt, [](Runtime& rt) -> Task<std::pair<bool, int>> {
    bool off_worker = co_await run_blocking([&rt] { return !rt.on_worker_thread(); });
    int v = co_await run_blocking([] { return 41 + 1; });
    co_return std::pair{off_worker, v};
  }(rt));
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, 42);
  EXPECT_THROW(block_on(rt, []() -> Task<void> { co_await run_blocking([] { throw std::logic_error("x"); }); }()),
               std::logic_error);

  // On virtual time too: run_until_idle waits for the pool.
  VirtualRuntime vrt;
  EXPECT_EQ(vrt.run([]() -> Task<std::string> { co_return co_await run_blocking([] { return std::string("ok"); }); }()),
            "ok");
}

// The stack is the one asked for, whatever the default for new threads is.
TEST(RunOnThreadTest, TheStackSizeIsSetExplicitly) {
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 2 * 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  std::size_t size = 0;
  std::string name;
  auto ec = run_on_thread_with_stack(8'388'608, "context", [&] {
    pthread_attr_t mine;
    pthread_getattr_np(pthread_self(), &mine);
    pthread_attr_getstacksize(&mine, &size);
    pthread_attr_destroy(&mine);
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&saved);
  pthread_attr_destroy(&small);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(size, 8'388'608u);
  EXPECT_EQ(name, "context");
  // A size the system refuses comes back as its error, and the body never runs.
  bool ran = false;
  ec = run_on_thread_with_stack(1, "tiny", [&] { ran = true; });
  EXPECT_EQ(ec, std::error_code(EINVAL, std::system_category()));
  EXPECT_FALSE(ran);
}

// A burst of blocking work that waits for seconds never holds up the work queued after it:
// the pool takes on threads while all of its own are busy.
TEST(RunBlockingTest, ABurstOfWaitingJobsNeverHoldsUpTheNextOne) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 2});
  constexpr int kBurst = 16;
  // Plain flags passed by reference: g++ 12 destroys a non-trivial by-value coroutine argument twice here.
  std::atomic<bool> released{false};
  std::atomic<int> waiting{0}, finished{0};
  for (int i = 0; i < kBurst; ++i)
    spawn_detached(rt.executor(), [](std::atomic<int>& w, std::atomic<bool>& rel, std::atomic<int>& fin) -> Task<void> {
      co_await run_blocking([&w, &rel, &fin] {
        ++w;
        wait_for([&] { return rel.load(); }, 5s);
        ++fin;
      });
    }(waiting, released, finished));
  wait_for([&] { return waiting.load() >= kBurst; });
  EXPECT_EQ(waiting.load(), kBurst) << "the burst waited for threads";
  // The job after the burst (a Quit, say) runs while the burst still waits.
  const bool ran_during_burst = block_on(rt, [](std::atomic<bool>& rel) -> Task<bool> {
    co_return co_await run_blocking([&rel] { return !rel.load(); });
  }(released));
  released = true;
  wait_for([&] { return finished.load() >= kBurst; });
  EXPECT_TRUE(ran_during_burst);
}

TEST(RuntimeTest, NotifyAcrossWorkerThreadsLosesNoWakeUp) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 1});
  auto ch = make_channel<int>(8);
  constexpr int kProducers = 4, kEach = 500;
  for (int p = 0; p < kProducers; ++p)
    spawn_detached(rt.executor(), [](std::shared_ptr<Channel<int>> ch) -> Task<void> {
      for (int i = 0; i < kEach; ++i) co_await ch->send(1);
    }(ch));
  auto total = block_on(rt, [](std::shared_ptr<Channel<int>> ch) -> Task<int> {
    int sum = 0;
    while (sum < kProducers * kEach) sum += *co_await ch->receive();
    co_return sum;
  }(ch));
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(NamedThreadTest, OsNameIsCutAtFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"short", "short"},
      {"exactly-15-char", "exactly-15-char"},
      {"sixteen-chars-xx", "sixteen-chars-x"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // 'é' would straddle byte 15
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(os_thread_name(c.in), c.out) << c.in;
}

TEST(NamedThreadTest, NameSetAndEscapedExceptionRaisesFinishedFlag) {
  EscapeRecorder rec;
  std::string seen;
  {
    NamedThread t("tembrel-uploader-thread", [&seen] {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      seen = buf;
      throw std::runtime_error("upload loop died");
    });
    t.join();
    EXPECT_TRUE(t.finished());
    EXPECT_TRUE(t.failed());
  }
  EXPECT_EQ(seen, "tembrel-uploade");
  EXPECT_EQ(rec.got(), std::vector<std::string>{"tembrel-uploader-thread"});
}

// Each body blocks until asked to end: the group must ask every one before it joins any.
TEST(OwnedThreadsTest, GoingAwayAsksEveryThreadToEndThenJoinsThem) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool ask = false;
    std::atomic<bool> ended{false};
    void body() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return ask; });
      ended = true;
    }
    void ask_to_end() {
      {
        std::lock_guard lock(mu);
        ask = true;
      }
      cv.notify_all();
    }
  };
  Waiter a, b;
  std::function<bool()> a_finished;
  {
    OwnedThreads threads;
    ASSERT_FALSE(threads.start("owned-a", [&] { a.body(); }, [&] { a.ask_to_end(); }, a_finished));
    ASSERT_FALSE(threads.start("owned-b", [&] { b.body(); }, [&] { b.ask_to_end(); }));
    EXPECT_FALSE(a_finished());
  }
  EXPECT_TRUE(a.ended);
  EXPECT_TRUE(b.ended);
  EXPECT_TRUE(a_finished());  // still answers once the group is gone

  OwnedThreads stopped;
  stopped.stop_all();
  bool ran = false;
  EXPECT_EQ(stopped.start("late", [&] { ran = true; }, {}), std::make_error_code(std::errc::operation_canceled));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tembrel::util::runtime
