#pragma once
// A DXtrade platform in miniature on top of FakeDxtrade: a landing page with a CSRF token, a
// login that checks the credentials, accounts that can be switched, user settings, the REST
// paths of the order operations, and a snapshot pushed to every new push session. Orders
// placed are accepted and come back as ORDERS pushes, as the real platform does.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_dxtrade.hpp"

namespace kv::fake {

struct WorldAccount {
  std::string id;
  std::optional<bool> paper;  // none: "paperMoney" is not sent
};

struct WorldSettings {
  std::string csrf = "csrf-7f3a";
  std::string tracking_id = "8f14e45f-ceea-467f-a9f5-6a2c1b0b2e11";
  std::string username = "demo";
  std::string password = "demo-password";
  std::vector<WorldAccount> accounts = {{"ACC-PAPER", true}};
  std::string current = "ACC-PAPER";                // empty: no current account in the snapshot
  std::map<std::string, std::string> stock_routes;  // pushed as default routes when not empty
  std::string metrics =
      R"({"equity":100000.0,"availableFunds":50000.0,"openPl":125.5,)"
      R"("dayClosedPl":-20.25,"initialMargin":1000.0,"stockBuyingPower":200000.0})";
  std::string positions = "[]";  // POSITIONS body for the current account
  std::string orders = "[]";     // ORDERS body for the current account
  std::string quotes;            // QUOTE body; empty: none
  bool push_orders_back = true;  // placed orders come back as ORDERS pushes
  // A switch to another account is confirmed with ACCOUNT_SWITCHED and that account's orders,
  // pushed this long after the switch request was answered.
  bool push_switches = false;
  std::chrono::milliseconds switch_confirm_delay{100};
  // The new account's orders are pushed at once, ahead of the late ACCOUNT_SWITCHED.
  bool switch_orders_early = false;
  // A switch to another account takes effect but its reply is lost (the connection closes
  // unanswered), as when the client's request times out after the server switched.
  bool lose_switch_reply = false;
  // Every order is booked but its reply is lost (the connection closes unanswered).
  bool lose_order_reply = false;
};

class FakeDxtradeWorld {
 public:
  explicit FakeDxtradeWorld(FakeDxtrade& server, WorldSettings settings = {});

  // The frames a new push session receives.
  std::vector<WsPush> snapshot_frames();
  std::string current_account();
  void set_current(std::string account);
  // Orders accepted so far (as pushed back).
  int orders_placed();

 private:
  FakeReply place_order(const RecordedRequest& req);
  FakeReply cancel_order(const RecordedRequest& req);
  FakeReply switch_account(const RecordedRequest& req);
  // The ORDERS body of the orders placed for `account`; mu_ held.
  std::string placed_orders_of(const std::string& account) const;

  FakeDxtrade& server_;
  std::mutex mu_;
  WorldSettings s_;
  std::vector<std::string> placed_;  // ORDERS elements as JSON texts
  int next_order_ = 5001;
  std::string lost_switch_;  // the account of the last switch whose reply was lost
};

// The query value of `key` in a raw target, percent-decoded.
std::optional<std::string> query_value(const RecordedRequest& req, std::string_view key);

}  // namespace kv::fake
