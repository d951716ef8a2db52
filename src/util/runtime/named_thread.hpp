#pragma once
// A std::thread with an operating-system name that catches everything escaping its body.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tembrel::util::runtime {

// Linux keeps 15 bytes of a thread name; cut there without splitting a UTF-8 character.
std::string os_thread_name(std::string_view name);
// Names the calling thread.
void set_current_thread_name(std::string_view name);

// Runs `body` on a new thread with a stack of exactly `stack_bytes` (reserved, not committed)
// and waits for it to end. The error is the one the thread could not be created with; `body`
// has not run then.
std::error_code run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> body);

class NamedThread {
 public:
  NamedThread() = default;
  // Starts `body` at once. An exception escaping it is logged and reported (escape hook),
  // then the thread ends normally.
  NamedThread(std::string name, std::function<void()> body);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();  // joins

  void join();
  bool joinable() const { return thread_.joinable(); }
  // Raised when the body has returned or failed.
  bool finished() const { return flags_ && flags_->finished.load(); }
  bool failed() const { return flags_ && flags_->failed.load(); }
  // finished(), readable after this object is gone.
  std::function<bool()> finished_probe() const;
  const std::string& name() const { return name_; }

 private:
  struct Flags {
    std::atomic<bool> finished{false};
    std::atomic<bool> failed{false};
  };
  std::string name_;
  std::shared_ptr<Flags> flags_;
  std::thread thread_;
};

// The long-lived threads of a program, each with the way to make it return. Destroying the
// group asks every thread to end and joins them all.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Starts `body` on a thread named `name`. `ask_to_end` makes the body return (called once, from
  // stop_all). The error is the one the thread could not be created with; `body` has not run then.
  std::error_code start(std::string name, std::function<void()> body, std::function<void()> ask_to_end);
  // As start(), also giving the thread's finished() probe.
  std::error_code start(std::string name, std::function<void()> body, std::function<void()> ask_to_end,
                        std::function<bool()>& finished);
  // As start(), for a start-up that cannot go on without the thread: one that cannot be created
  // throws std::system_error ("failed to spawn <name> thread").
  void start_or_throw(std::string name, std::function<void()> body, std::function<void()> ask_to_end);
  // Asks every thread to end, then joins them; later starts are refused.
  void stop_all();

 private:
  struct Member {
    NamedThread thread;
    std::function<void()> ask_to_end;
  };
  std::mutex mu_;
  bool stopped_ = false;
  std::vector<Member> members_;
};

}  // namespace tembrel::util::runtime
