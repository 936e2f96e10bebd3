#pragma once
// Push-channel messages: the envelope read from one frame piece, and the decoded message families.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/events.hpp"  // DefaultRouteMap
#include "model/instrument.hpp"
#include "model/metrics.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/quote.hpp"
#include "model/short_locate.hpp"

namespace kv {

// The outer record of one push message. `accountId` and `body` are JSON null when absent.
struct WsEnvelope {
  std::string type;
  nlohmann::json accountId;
  nlohmann::json body;
};

// One account as the push channel reports it; `id` keeps whatever JSON the server sent.
struct DxTradeAccount {
  nlohmann::json id;
  std::optional<std::string> accountCode;
  std::optional<bool> paperMoney;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;
};

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;
};

struct WsMessage {
  struct Accounts {
    AccountsBody body;
  };
  struct AccountSwitched {
    std::string account_id;
  };
  struct AccountMetrics {
    ::kv::AccountMetrics metrics;
    std::string account_id;
  };
  struct Orders {
    std::string account_id;
    std::vector<Order> orders;
  };
  struct Positions {
    std::string account_id;
    std::vector<Position> positions;
  };
  struct Instruments {
    std::vector<Instrument> instruments;
  };
  struct Quotes {
    std::vector<Quote> quotes;
  };
  struct Trades {
    std::vector<Quote> quotes;
  };
  struct Summaries {
    std::vector<Quote> quotes;
  };
  struct ShortLocateDestinations {
    std::vector<std::string> codes;
  };
  struct ShortLocateUpdate {
    ShortLocateRequest request;
  };
  struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
  };
  struct DefaultRoutes {
    DefaultRouteMap routes;  // account id -> (instrument type -> route name)
  };
  // Anything unknown or unreadable: the type text and the body exactly as received.
  struct Unhandled {
    std::string type;
    nlohmann::json body;
  };

  using Value = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions,
                             Instruments, Quotes, Trades, Summaries, ShortLocateDestinations,
                             ShortLocateUpdate, ShortLocateOrders, DefaultRoutes, Unhandled>;
  Value value;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> WsMessage(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design
};

// Text form of a JSON value: null is empty, a string itself, anything else its compact JSON text.
std::string json_value_text(const nlohmann::json& value);

// Exactly one message per envelope; never fails.
WsMessage decode_ws_message(WsEnvelope envelope);

}  // namespace kv
