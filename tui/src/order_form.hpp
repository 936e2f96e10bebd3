#pragma once
// The Order Entry popup's form (the popup itself handles and draws it).

#include <cstdint>
#include <string>

#include "shown_text.hpp"

namespace kv {

enum class OrderSide : std::uint8_t { Buy = 0, Sell = 1 };
enum class OrderKind : std::uint8_t { Limit = 0, Market = 1 };
enum class OrderTif : std::uint8_t { Day = 0, Gtc = 1 };

struct OrderForm {
  std::string symbol;
  std::string quantity;
  std::string price;
  PopupText message;
  OrderSide side = OrderSide::Buy;
  OrderKind order_type = OrderKind::Limit;
  OrderTif tif = OrderTif::Day;
  std::uint8_t field = 0;  // 0 symbol, 1 quantity, 2 price, 3 side, 4 order type, 5 time in force
  // The price was filled from the symbol's quote rather than typed: it belongs to that symbol and
  // goes when the symbol changes.
  bool price_from_quote = false;
};

}  // namespace kv
