#pragma once
// A small demo gateway on top of FakeTws: paper accounts (the first holding one position),
// accepting and cancelling orders (an order above 10000 shares is rejected with error 201),
// answering the summary, P&L, symbol and contract requests. Used by the fake_tws program for
// end-to-end runs and by tests that need a gateway that answers.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tws/fake_tws.hpp"

namespace kv::fake {

struct DemoOrder {
  int32_t orderId = 0;
  std::string symbol;
  std::string action;
  std::string quantity;
  std::string orderType;
  std::string lmtPrice;
  std::string tif;
  std::string account;
  std::string status;
  int filled = 0;  // shares filled so far
};

// A cancel request as the gateway received it: the order id and that order's account ("" for an
// id it does not know).
struct DemoCancel {
  int32_t orderId = 0;
  std::string account;
};

class DemoGateway {
 public:
  explicit DemoGateway(std::string account = "DU1234567");
  // Several managed accounts; the first holds the position.
  explicit DemoGateway(std::vector<std::string> accounts);

  // Installs the demo answers on the fake; the gateway must outlive the fake's sessions.
  void attach(FakeTws& fake);
  void handle(const TwsRequest& request, FakeTws& fake);

  const std::string& account() const { return account_; }
  std::vector<DemoOrder> orders() const;
  std::vector<DemoCancel> cancels() const;

  // An order already working at the gateway (placed elsewhere), listed among the open orders.
  void add_open_order(DemoOrder order);
  // Every working order fills one more share (never the last) and its status message goes out,
  // as the gateway reports partial fills.
  void push_status_updates(FakeTws& fake);

  // The gateway's OPEN_ORDER message for one order (the full 128-field layout).
  static std::vector<std::string> open_order_message(const DemoOrder& order, int32_t conId);
  static std::vector<std::string> order_status_message(const DemoOrder& order);

 private:
  std::vector<std::string> accounts_;
  std::string account_;
  mutable std::mutex mutex_;
  std::map<int32_t, DemoOrder> orders_;
  std::vector<DemoCancel> cancels_;
};

}  // namespace kv::fake
