#include "util/runtime/named_thread.hpp"

#include "util/runtime/task.hpp"

#include <pthread.h>

#include <system_error>

namespace tembrel::util::runtime {

std::string os_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

std::error_code run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  Start start{std::string(name), std::move(body)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return {rc, std::system_category()};
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* s = static_cast<Start*>(arg);
          set_current_thread_name(s->name);
          s->body();
          return nullptr;
        },
        &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return {rc, std::system_category()};
  pthread_join(thread, nullptr);
  return {};
}

NamedThread::NamedThread(std::string name, std::function<void()> body)
    : name_(std::move(name)), flags_(std::make_shared<Flags>()) {
  thread_ = std::thread([flags = flags_, name = name_, body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      flags->failed = true;
      report_escaped(name, std::current_exception());
    }
    flags->finished = true;
  });
}

NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    join();
    name_ = std::move(o.name_);
    flags_ = std::move(o.flags_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

std::function<bool()> NamedThread::finished_probe() const {
  return [flags = flags_] { return flags && flags->finished.load(); };
}

OwnedThreads::~OwnedThreads() { stop_all(); }

std::error_code OwnedThreads::start(std::string name, std::function<void()> body, std::function<void()> ask_to_end) {
  std::function<bool()> finished;
  return start(std::move(name), std::move(body), std::move(ask_to_end), finished);
}

void OwnedThreads::start_or_throw(std::string name, std::function<void()> body, std::function<void()> ask_to_end) {
  if (auto e = start(name, std::move(body), std::move(ask_to_end)))
    throw std::system_error(e, "failed to spawn " + name + " thread");
}

std::error_code OwnedThreads::start(std::string name, std::function<void()> body, std::function<void()> ask_to_end,
                                   std::function<bool()>& finished) {
  std::lock_guard lock(mu_);
  if (stopped_) return std::make_error_code(std::errc::operation_canceled);
  members_.reserve(members_.size() + 1);  // no failure once the thread runs
  try {
    NamedThread thread(std::move(name), std::move(body));
    finished = thread.finished_probe();
    members_.push_back(Member{std::move(thread), std::move(ask_to_end)});
    return {};
  } catch (const std::system_error& e) {
    return e.code();
  }
}

void OwnedThreads::stop_all() {
  std::vector<Member> members;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    members.swap(members_);
  }
  for (auto& m : members)
    if (m.ask_to_end) m.ask_to_end();
  members.clear();  // joins
}

void NamedThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace tembrel::util::runtime
