#include "model/debug.hpp"

#include <cstdlib>
#include <string_view>

#include "util/utf8.hpp"

namespace kv {

bool debug_enabled() {
  // A function-local static runs its initialiser exactly once, even under concurrent first calls.
  static const bool enabled = [] {
    const char* value = std::getenv("KVTRADER_DEBUG");
    return value != nullptr && utf8_valid(std::string_view(value));
  }();
  return enabled;
}

}  // namespace kv
