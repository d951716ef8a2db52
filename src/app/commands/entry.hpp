#pragma once
// One command as its table declares it, in one place: its name, how it runs, the JSON arguments
// and managed states it takes in the order they are taken, the type of its answer as the interface
// reads it, and its body. The body gets what was taken as plain values; the rejection of a call that
// lacks one is made here, before the body.
//
//   command("cmd_set_preference", Runs::Async, takes(managed::pool, text("key"), text("value")), answers("null"),
//           [](const CommandCall& c, const CommandEnv& e, std::shared_ptr<db::Pool> pool,
//              std::string key, std::string value) -> Answer { ... })
//
// The interface's declarations of the commands (ui/src/generated/protocol.ts) are written from
// these by the build (interface_protocol/interface_protocol.hpp): the JSON arguments with their
// types, and the answer's type, a TypeScript type over the interface's records (ui/src/records.ts).
//
// A body that returns its answer (an Answer or a Json) is answered with it; a body that returns
// nothing answers through call.reply itself, now or later.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/commands/dispatcher.hpp"

namespace tembrel::app::commands {

// ---- what a command takes ----------------------------------------------------------------

struct TextArg {
  std::string_view key;
  constexpr Param describe() const { return {false, key, ArgKind::Text, {}}; }
  std::expected<std::string, Json> take(const CommandCall& call, const CommandEnv&) const {
    return take_text(call, key);
  }
};

struct FlagArg {
  std::string_view key;
  constexpr Param describe() const { return {false, key, ArgKind::Bool, {}}; }
  std::expected<bool, Json> take(const CommandCall& call, const CommandEnv&) const { return take_bool(call, key); }
};

// Missing or null is no value.
struct OptionalTextArg {
  std::string_view key;
  constexpr Param describe() const { return {false, key, ArgKind::OptionalText, {}}; }
  std::expected<std::optional<std::string>, Json> take(const CommandCall& call, const CommandEnv&) const {
    return take_optional_text(call, key);
  }
};

// A JSON object handed on whole, named by its record's type (the interface's record of that name).
struct RecordArg {
  std::string_view key;
  std::string_view record;
  constexpr Param describe() const { return {false, key, ArgKind::Record, record}; }
  std::expected<Json, Json> take(const CommandCall& call, const CommandEnv&) const {
    return take_record(call, key, record);
  }
};

// A managed state of type T, registered with the application; `field` is what its rejection
// text calls it. The common ones are in app/commands/managed.hpp.
template <class T>
struct StateArg {
  std::string_view field;
  constexpr Param describe() const { return {true, field, ArgKind::Text, {}}; }
  std::expected<std::shared_ptr<T>, Json> take(const CommandCall& call, const CommandEnv& env) const {
    std::shared_ptr<T> found = env.states ? env.states->template try_state<T>() : nullptr;
    if (!found) return reject(state_not_managed_text(field, call.name));
    return found;
  }
};

constexpr TextArg text(std::string_view key) { return {key}; }
constexpr FlagArg flag(std::string_view key) { return {key}; }
constexpr OptionalTextArg optional_text(std::string_view key) { return {key}; }
constexpr RecordArg record(std::string_view key, std::string_view record) { return {key, record}; }
template <class T>
constexpr StateArg<T> state(std::string_view field) {
  return {field};
}

template <class... P>
struct Takes {
  std::tuple<P...> params;
};
template <class... P>
constexpr Takes<P...> takes(P... params) {
  return {{params...}};
}

// What a command answers, as a TypeScript type of the interface: "null", "boolean", "Project[]",
// "User | null".
struct Answers {
  std::string_view type;
};
constexpr Answers answers(std::string_view type) { return {type}; }

// ---- the entry ---------------------------------------------------------------------------

namespace entry_detail {

// Takes parameter I and the ones after it, then runs the body with everything taken.
template <std::size_t I, class Params, class F, class... Taken>
void take_then_run(const Params& params, const F& body, const CommandCall& call, const CommandEnv& env,
                   Taken&&... taken) {
  if constexpr (I == std::tuple_size_v<Params>) {
    using Result = std::invoke_result_t<const F&, const CommandCall&, const CommandEnv&, Taken&&...>;
    if constexpr (std::is_void_v<Result>) {
      body(call, env, std::forward<Taken>(taken)...);
    } else {
      call.reply(Answer(body(call, env, std::forward<Taken>(taken)...)));
    }
  } else {
    auto value = std::get<I>(params).take(call, env);
    if (!value) return call.reply(std::unexpected(std::move(value.error())));
    take_then_run<I + 1>(params, body, call, env, std::forward<Taken>(taken)..., std::move(*value));
  }
}

}  // namespace entry_detail

template <class... P, class F>
Command command(std::string_view name, Runs runs, Takes<P...> takes, Answers answer, F body) {
  static_assert(sizeof...(P) <= kMaxParams, "a command takes at most kMaxParams parameters");
  Command c;
  c.info.name = name;
  c.info.runs = runs;
  c.info.answer = answer.type;
  c.info.param_count = sizeof...(P);
  [[maybe_unused]] std::size_t i = 0;
  std::apply([&](const auto&... p) { ((c.info.params[i++] = p.describe()), ...); }, takes.params);
  c.body = [params = std::move(takes.params), body = std::move(body)](CommandCall call, const CommandEnv& env) {
    entry_detail::take_then_run<0>(params, body, call, env);
  };
  return c;
}

}  // namespace tembrel::app::commands
