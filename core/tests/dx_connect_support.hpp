#pragma once
// Shared by the DXtrade connect tests (header only: included by those tests alone).

#include <chrono>

#include "dxtrade/connect.hpp"

namespace kv {

// Short snapshot waits and switch pause, so a connect against the fake ends quickly.
inline DxConnectOptions quick_connect_options() {
  using namespace std::chrono_literals;
  DxConnectOptions o;
  o.snapshot.read_timeout = 300ms;
  o.snapshot.main_deadline = 1500ms;
  o.snapshot.tail = 300ms;
  o.switch_pause = 50ms;
  return o;
}

}  // namespace kv
