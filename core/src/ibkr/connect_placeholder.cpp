// Stands in for the Interactive Brokers connector until it lands; delete this file together with
// that change.

#include "ibkr/connect.hpp"

namespace kv {

ConnectResult ibkr_connect(const Config&) {
  return ConnectResult::Failed{
      CoreError::Config("Interactive Brokers connector is not available yet")};
}

}  // namespace kv
