#include "util/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tembrel::log {
namespace {

// Enough for whatever the start-up has to say before the log opens; a start-up that says more
// is broken in other ways, and the memory stays bounded.
constexpr std::size_t kEarlyRecordLimit = 256;

struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::vector<std::shared_ptr<Sink>> captures;  // see every level
  std::atomic<Level> level{Level::Info};
  bool holding = false;
  std::vector<Record> early;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging works until the process ends
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase(r.sinks, sink);
}

void set_level(Level level) { registry().level = level; }

void hold_early_records() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.holding = true;
}

void release_early_records() {
  auto& r = registry();
  std::vector<Record> early;
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(r.mu);
    r.holding = false;
    early.swap(r.early);
    sinks = r.sinks;
  }
  for (const auto& rec : early)
    for (auto& s : sinks) s->write(rec);
}
Level level() { return registry().level; }

void write(Level lvl, std::string_view target, std::string message) {
  auto& r = registry();
  Record rec{lvl, std::string(target), std::move(message)};
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(r.mu);
    if (lvl >= r.level.load()) {
      sinks = r.sinks;
      if (sinks.empty() && r.holding && r.early.size() < kEarlyRecordLimit) r.early.push_back(rec);
    }
    sinks.insert(sinks.end(), r.captures.begin(), r.captures.end());
  }
  for (auto& s : sinks) s->write(rec);
}

struct LogCapture::Impl : Sink {
  mutable std::mutex mu;
  std::vector<Record> records;
  void write(const Record& record) override {
    std::lock_guard lock(mu);
    records.push_back(record);
  }
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.captures.push_back(impl_);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase(r.captures, std::static_pointer_cast<Sink>(impl_));
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& r : impl_->records)
    if (target.empty() || r.target == target) out.push_back(r.message);
  return out;
}

bool LogCapture::contains(std::string_view part) const {
  std::lock_guard lock(impl_->mu);
  return std::any_of(impl_->records.begin(), impl_->records.end(),
                     [&](const Record& r) { return r.message.find(part) != std::string::npos; });
}

void LogCapture::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
}

}  // namespace tembrel::log
