#include "timer/network_context.hpp"

#include <mutex>
#include <shared_mutex>

namespace tembrel::timer {
namespace {
std::shared_mutex& context_mutex() {
  static std::shared_mutex mu;
  return mu;
}
NetworkContext& context_value() {
  static NetworkContext ctx;
  return ctx;
}
}  // namespace

NetworkContext snapshot_network_context() {
  std::shared_lock lock(context_mutex());
  return context_value();
}

void replace_network_context(NetworkContext ctx) {
  std::unique_lock lock(context_mutex());
  context_value() = std::move(ctx);
}

}  // namespace tembrel::timer
