// A quote plus an offset goes into an order request as the decimal it stands for, in the DXtrade
// order body and in the TWS place-order message alike.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dxtrade/order_body.hpp"
#include "ibkr/tws/requests.hpp"
#include "util/float_text.hpp"

namespace kv {
namespace {

// The limitPrice value of a DXtrade order body, as written.
std::string dxtrade_price_text(double price) {
  OrderBodyArgs args;
  args.account_id = "ACC-1";
  args.symbol = "MSFT";
  args.side = "BUY";
  args.order_type = "LIMIT";
  args.quantity = 1;
  args.limit_price = price;
  args.time_in_force = "DAY";
  args.request_id = "gwt-uid-1000-t";
  const std::string body = order_body_json(args);
  const std::string key = "\"limitPrice\":";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return "(no limitPrice in " + body + ")";
  const std::size_t from = at + key.size();
  return body.substr(from, body.find(',', from) - from);
}

// The lmtPrice field of a TWS place-order message, as written.
std::string tws_price_text(double price) {
  tws::Order order;
  order.action = "BUY";
  order.totalQuantity = 1;
  order.orderType = "LMT";
  order.lmtPrice = price;
  order.tif = "DAY";
  const tws::wire::FieldWriter message =
      tws::requests::place_order(7, tws::Contract::stock("MSFT"), order);
  if (!message.frame()) return "(refused)";
  return message.fields().at(19);  // after the contract, action, quantity and order type
}

TEST(LimitPriceText, QuotePlusOffsetGoesOutAsItsDecimal) {
  struct Case {
    double quote;
    double offset;
    std::string dxtrade;
    std::string tws;
  };
  const Case cases[] = {
      {190.43, 0.05, "190.48", "190.48"},  // the binary sum is 190.48000000000002
      {0.1, 0.2, "0.3", "0.3"},            // 0.30000000000000004
      {99.99, 0.01, "100.0", "100"},
      {1.005, -0.005, "1.0", "1"},  // 0.9999999999999999 in binary
      {190.43, -0.05, "190.38", "190.38"},
      {410.52, -1.5, "409.02", "409.02"},
      {0.0001, 0.00002, "0.00012", "0.00012"},
      {150, 0, "150.0", "150"},
      {2.5, 0.125, "2.625", "2.625"},
      // More than 8 decimals in a part: rounded to 8.
      {0.123456789, 0, "0.12345679", "0.12345679"},
      {1e-9, 0, "0.0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quote) + " + " + std::to_string(c.offset));
    const double price = decimal_sum(c.quote, c.offset);
    EXPECT_EQ(dxtrade_price_text(price), c.dxtrade);
    EXPECT_EQ(tws_price_text(price), c.tws);
  }
}

TEST(LimitPriceText, DecimalsOfTheShortestText) {
  struct Case {
    double value;
    int decimals;
  };
  const Case cases[] = {
      {190.43, 2},       {150, 0},
      {-0.05, 2},        {0.0, 0},
      {1e21, 0},         {1.5e-7, 8},
      {1e-9, 9},         {1.005, 3},
      {0.1 + 0.2, 17},   {std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(float_decimals(c.value), c.decimals);
  }
  // A sum that is not finite stays as it is.
  EXPECT_TRUE(std::isinf(decimal_sum(std::numeric_limits<double>::max(), 1e308)));
  EXPECT_TRUE(std::isnan(decimal_sum(std::nan(""), 0.05)));
}

}  // namespace
}  // namespace kv
