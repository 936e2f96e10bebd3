#pragma once
// The process-wide debug switch: KVTRADER_DEBUG read once, on first use.

namespace kv {

// True when KVTRADER_DEBUG was set (to any valid UTF-8 text, empty included) at the first call.
bool debug_enabled();

}  // namespace kv
