// Stands in for the DXtrade connector until it lands; delete this file together with that change.

#include "dxtrade/connect.hpp"

namespace kv {

ConnectResult dxtrade_connect(const Config&) {
  return ConnectResult::Failed{CoreError::Config("DXtrade connector is not available yet")};
}

}  // namespace kv
