#pragma once

#include <string>

namespace kv {

// $HOME when it is set and valid UTF-8, else "." (the base of "~/" debug-log paths and of the
// order-log database).
std::string home_or_dot();

}  // namespace kv
