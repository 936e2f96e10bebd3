/*
 * Bounds how long a clean exit waits for the order loggers: the longest wait comes from the
 * environment or a default, and the wait runs in two stages against one start time. After the
 * short first stage a progress line goes to the diagnostic output, the second stage runs up to the
 * bound, and any updates still unwritten are reported and returned.
 */
#include "order_log_exit.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "order_log/order_log_progress.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

std::string updates(std::uint64_t count) {
  return fmt::format("{} order update{}", count, count == 1 ? "" : "s");
}

}  // namespace

std::chrono::milliseconds order_log_exit_bound() {
  constexpr std::chrono::milliseconds kDefault(10000);
  const char* text = std::getenv("KVTRADER_ORDER_LOG_WAIT_MS");
  if (text == nullptr) return kDefault;
  const std::string_view digits(text);
  std::uint32_t ms = 0;
  // from_chars accepts only plain decimal digits that fit in 32 bits, so an empty value, a sign,
  // an overflow or a suffix such as "500ms" (end short of the text) all fall back to 10 seconds.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return kDefault;
  return std::chrono::milliseconds(ms);
}

std::uint64_t finish_order_logs(std::chrono::milliseconds bound, std::chrono::milliseconds moment) {
  const auto start = std::chrono::steady_clock::now();
  // Both deadlines count from `start`: with bound 10000 and moment 500 the first wait ends at 500
  // ms and the second at 10000 ms, not 10500.
  OrderLogBacklog backlog = wait_for_order_logs(start + std::min(moment, bound));
  // When `moment` is not below `bound`, the first wait already ran to the full bound, so no
  // progress line or second wait follows.
  if (!backlog.settled && moment < bound) {
    diag_line(fmt::format("Writing {}…", updates(backlog.pending)));
    backlog = wait_for_order_logs(start + bound);
  }
  if (backlog.unwritten() > 0) {
    diag_line(fmt::format("Order log: {} not written", updates(backlog.unwritten())));
  }
  return backlog.unwritten();
}

}  // namespace kv
