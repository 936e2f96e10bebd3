/*
 * Builds gateway messages as field vectors for tests and serves them from a fake gateway. Each
 * msg_ builder returns the fields of one message, message id first. ScriptedGateway registers
 * answer on its FakeTws, so each incoming request copies the current GatewayScript under the
 * mutex, pushes the scripted replies for positions (61), open orders (16) or account summary (62),
 * then calls the script's extra hook. A P&L request (92) records its request id so tests can
 * address P&L replies to it, and set_script swaps the replies while sessions run.
 */
#pragma once
// A scripted gateway for the connector's tests: the fake TWS server plus the replies a test sets
// up (positions, open orders, summary rows, ...), and builders for the gateway's messages.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tws/fake_tws.hpp"

namespace kv::testing {

using Fields = std::vector<std::string>;

// Splits at every bar and keeps empty pieces: "a||b" gives {"a", "", "b"}, a trailing bar gives a
// trailing empty field, and an empty text gives one empty field.
inline Fields split_bars(const std::string& text) {
  Fields out;
  std::string piece;
  for (char c : text) {
    if (c == '|') {
      out.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  out.push_back(piece);
  return out;
}

// Sixteen fields: index 2 the account, 3 the contract id as text, 4 and 12 the symbol, 14 the size
// and 15 the average cost; tests overwrite these indices, for example to set a contract id that is
// not a number.
inline Fields msg_position(const std::string& account, int con_id, const std::string& symbol,
                           const std::string& size, const std::string& avg_cost) {
  return {"61",   "3",   account, std::to_string(con_id),
          symbol, "STK", "",      "0",
          "",     "",    "SMART", "USD",
          symbol, "NMS", size,    avg_cost};
}
inline Fields msg_position_end() { return {"62", "1"}; }

// The request id at index 2 must be that of the summary request; msg_summary_end carries the same
// id to end that reply.
inline Fields msg_summary(const std::string& req_id, const std::string& account,
                          const std::string& tag, const std::string& value) {
  return {"63", "1", req_id, account, tag, value, "USD"};
}
inline Fields msg_summary_end(const std::string& req_id) { return {"64", "1", req_id}; }

// An ordinary open order (128 fields, no variable blocks) with the fields our records use.
inline Fields msg_open_order(int order_id, const std::string& symbol, const std::string& action,
                             const std::string& quantity, const std::string& type,
                             const std::string& limit, const std::string& tif,
                             const std::string& account, const std::string& state) {
  // Fields not overwritten below stay as in this template, so every order built here shares them.
  Fields f = split_bars(
      "5|42|265598|AAPL|STK||0|||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25||DAY||DU123||0||7|"
      "1234567890|0|0|0||||||||||||0||-1|0||||||0|0|0|0||0|0|0||0|0||0|||0|0||||||0|0|0|||||0|||"
      "0|0||0|0|Submitted||||||||||1.7976931348623157E308|1.7976931348623157E308|"
      "1.7976931348623157E308|||0|0|0|None|||||||0|||||0|0|0|0|2147483647||0|||||");
  // Index 1 takes the order id, 3 and 11 the symbol, 13 the action, 14 the quantity, 15 the type,
  // 16 the limit, 18 the time in force, 20 the account and 86 the state; an empty argument
  // replaces the template's value with an empty field.
  f[1] = std::to_string(order_id);
  f[3] = symbol;
  f[11] = symbol;
  f[13] = action;
  f[14] = quantity;
  f[15] = type;
  f[16] = limit;
  f[18] = tif;
  f[20] = account;
  f[86] = state;
  return f;
}
inline Fields msg_open_order_end() { return {"53", "1"}; }

inline Fields msg_order_status(int order_id, const std::string& status, const std::string& filled,
                               const std::string& remaining, const std::string& avg_price) {
  // Twelve fields with the order id at index 1 followed by status, filled, remaining and average
  // price, all passed as text so tests can feed values the parser must read.
  return {"3",          std::to_string(order_id),
          status,       filled,
          remaining,    avg_price,
          "1234567890", "0",
          "0",          "7",
          "",           "0"};
}

// The id and code are written as decimal text at indices 2 and 3.
inline Fields msg_error(int id, int code, const std::string& text) {
  return {"4", "2", std::to_string(id), std::to_string(code), text, ""};
}

// req_id must be the subscription's id, which wait_pnl_req_id provides once the request has
// arrived.
inline Fields msg_pnl(const std::string& req_id, const std::string& daily,
                      const std::string& unrealized, const std::string& realized) {
  return {"94", req_id, daily, unrealized, realized};
}

inline Fields msg_execution(int order_id) {
  // The execution id at index 14 is the same string as index 2 of msg_commission, so the two
  // messages refer to one execution.
  return {"11",
          "-1",
          std::to_string(order_id),
          "265598",
          "AAPL",
          "STK",
          "",
          "0",
          "",
          "",
          "SMART",
          "USD",
          "AAPL",
          "NMS",
          "0001f4e8.6543.01.01",
          "20231120 10:15:30 US/Eastern",
          "DU111111",
          "ISLAND",
          "BOT",
          "100",
          "150.25",
          "1234567890",
          "7",
          "0",
          "100",
          "150.25",
          "",
          "",
          "",
          "",
          "1"};
}
inline Fields msg_commission() {
  return {"59", "1", "0001f4e8.6543.01.01", "1.0", "USD", "1.7976931348623157E308", "", ""};
}

// One contract-details entry for a stock (no sec-id list).
inline Fields msg_contract_data(const std::string& req_id, const std::string& symbol, int con_id,
                                const std::string& min_tick, const std::string& multiplier,
                                const std::string& long_name, const std::string& trading_hours) {
  // The trading_hours argument fills two consecutive fields.
  return {"10",
          req_id,
          symbol,
          "STK",
          "",
          "0",
          "",
          "SMART",
          "USD",
          symbol,
          "NMS",
          symbol,
          std::to_string(con_id),
          min_tick,
          multiplier,
          "LMT,MKT",
          "SMART,NASDAQ",
          "1",
          "0",
          long_name,
          "NASDAQ",
          "",
          "Technology",
          "Computers",
          "Computers",
          "US/Eastern",
          trading_hours,
          trading_hours,
          "",
          "0",
          "0",
          "1",
          "",
          "",
          "26,26",
          "",
          "COMMON",
          "1",
          "1",
          "1"};
}
inline Fields msg_contract_data_end(const std::string& req_id) { return {"52", "1", req_id}; }

struct SampleContract {
  int con_id;
  std::string symbol, sec_type, description;
};
inline Fields msg_symbol_samples(const std::string& req_id,
                                 const std::vector<SampleContract>& contracts) {
  // The count comes first, then eight fields per contract: two contracts give 3 + 16 = 19 fields.
  Fields f = {"79", req_id, std::to_string(contracts.size())};
  for (const auto& c : contracts) {
    Fields more = {
        std::to_string(c.con_id), c.symbol, c.sec_type, "NASDAQ", "USD", "0", c.description, ""};
    f.insert(f.end(), more.begin(), more.end());
  }
  return f;
}

// Replies a scripted gateway gives to the connector's requests. Without its end marker a reply
// stalls (the client's time limit ends it); with `..._close` the connection closes after the rows.
struct GatewayScript {
  std::vector<Fields> positions;
  bool positions_end = true;
  // When set, the connection closes right after the rows and no end marker is sent, whatever
  // positions_end says.
  bool positions_close = false;
  std::vector<Fields> open_orders;
  bool open_orders_end = true;
  // When set, the connection closes right after the order rows and open_orders_end is not used.
  bool open_orders_close = false;
  // (account, tag, value); the request id is filled in per request.
  std::vector<std::tuple<std::string, std::string, std::string>> summary;
  // Anything else: called for every request after the scripted answers above.
  std::function<void(const fake::TwsRequest&, fake::FakeTws&)> extra;
};

class ScriptedGateway {
 public:
  // script_ is declared, and so initialized, before tws_; the callback capturing this is
  // registered only once both members exist.
  explicit ScriptedGateway(fake::FakeTwsOptions options = {}, GatewayScript script = {})
      : script_(std::move(script)), tws_(std::move(options)) {
    tws_.on_request([this](const fake::TwsRequest& r, fake::FakeTws& tws) { answer(r, tws); });
  }

  fake::FakeTws& tws() { return tws_; }
  std::string address() const { return tws_.address(); }

  // Takes effect from the next request answered; a request already being answered keeps the copy
  // it took.
  void set_script(GatewayScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // The request id of the newest P&L subscription, once it arrived.
  std::optional<std::string> pnl_req_id() {
    std::lock_guard lock(mutex_);
    return pnl_req_id_;
  }
  // Polls in 5 ms steps until a P&L request has been seen, and returns an empty string if the
  // timeout passes first.
  std::string wait_pnl_req_id(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (auto id = pnl_req_id()) return *id;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  // Message ids of every request after the handshake, in arrival order.
  std::vector<int> request_ids() const {
    std::vector<int> ids;
    for (const auto& r : tws_.requests()) {
      // Message 71, the handshake's START_API, is left out, so only the connector's later requests
      // are listed.
      if (r.msg_id != 71) ids.push_back(r.msg_id);
    }
    return ids;
  }

 private:
  void answer(const fake::TwsRequest& r, fake::FakeTws& tws) {
    // The script is copied under the lock and the replies are pushed with the lock released, so
    // set_script never waits for a push to finish.
    GatewayScript s;
    {
      std::lock_guard lock(mutex_);
      s = script_;
      // Index 1 of a P&L request is its request id; a newer subscription replaces the stored one.
      if (r.msg_id == 92 && r.fields.size() > 1) pnl_req_id_ = r.fields[1];
    }
    switch (r.msg_id) {
      case 61:
        for (const auto& m : s.positions) tws.push(m);
        // Closing takes precedence over sending the end marker.
        if (s.positions_close) {
          tws.close_fin();
        } else if (s.positions_end) {
          tws.push(msg_position_end());
        }
        break;
      case 16:
        for (const auto& m : s.open_orders) tws.push(m);
        if (s.open_orders_close) {
          tws.close_fin();
        } else if (s.open_orders_end) {
          tws.push(msg_open_order_end());
        }
        break;
      case 62: {
        // Index 2 of the summary request is its id, with "0" for a request too short to have one;
        // the end marker is always sent, so an empty summary ends at once.
        const std::string req_id = r.fields.size() > 2 ? r.fields[2] : "0";
        for (const auto& [account, tag, value] : s.summary) {
          tws.push(msg_summary(req_id, account, tag, value));
        }
        tws.push(msg_summary_end(req_id));
        break;
      }
      default:
        break;
    }
    // extra runs for every request, including those the switch ignores, after any scripted replies
    // were pushed.
    if (s.extra) s.extra(r, tws);
  }

  // Guards script_ and pnl_req_id_, which the fake's session threads and the test thread both
  // touch.
  std::mutex mutex_;
  GatewayScript script_;
  std::optional<std::string> pnl_req_id_;
  // Last, so its session threads stop before the script they read goes away.
  fake::FakeTws tws_;
};

}  // namespace kv::testing
