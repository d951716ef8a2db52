#pragma once
#include <expected>
#include <utility>

// TEMBREL_TRY(expr): evaluates an std::expected; on error returns that error from the
// enclosing function (which must return std::expected<..., same error type> or something
// constructible from std::unexpected of it). Yields the value otherwise.
#define TEMBREL_TRY(expr)                                                   \
  ({                                                                         \
    auto&& tembrel_try_result_ = (expr);                                     \
    if (!tembrel_try_result_) return std::unexpected(std::move(tembrel_try_result_).error()); \
    std::move(tembrel_try_result_).value();                                  \
  })

// For std::expected<void, E>.
#define TEMBREL_TRY_VOID(expr)                                              \
  do {                                                                       \
    auto&& tembrel_try_result_ = (expr);                                     \
    if (!tembrel_try_result_) return std::unexpected(std::move(tembrel_try_result_).error()); \
  } while (0)
