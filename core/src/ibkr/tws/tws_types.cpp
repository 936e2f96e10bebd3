#include "ibkr/tws/tws_types.hpp"

namespace kv::tws {

Contract Contract::stock(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.secType = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

bool TwsNotice::is_warning() const {
  // 21xx are farm and data notices; 399 and 2109-style order warnings do not stop an order;
  // 10167 is the delayed-data notice.
  return (code >= 2100 && code <= 2199) || code == 399 || code == 10167;
}

}  // namespace kv::tws
