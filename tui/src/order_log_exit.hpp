#pragma once
// The last step of a clean exit: the order loggers write what was queued before the process
// ends, within a bound a trader can live with, and what could not be written is named.

#include <chrono>
#include <cstdint>

namespace kv {

// The longest wait: KVTRADER_ORDER_LOG_WAIT_MS when it is a whole number of milliseconds,
// else 10 seconds.
std::chrono::milliseconds order_log_exit_bound();

// Waits up to `bound` for every order logger of the process to write what was queued for it.
// After `moment` still waiting: "Writing {} order updates…" on standard error. Then, when updates
// are still queued or were given up (a failed insert): "Order log: {} order updates not
// written". Returns that number.
std::uint64_t finish_order_logs(std::chrono::milliseconds bound,
                                std::chrono::milliseconds moment = std::chrono::milliseconds(500));

}  // namespace kv
