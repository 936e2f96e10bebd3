/*
 * Simulates the DXtrade platform on top of a FakeDxtrade server. The constructor registers every
 * HTTP route and the push-session script, and those handlers share one state: the settings in s_
 * (accounts, current account, login, canned bodies, fault switches) and the placed_ list of order
 * JSON texts, all guarded by mu_. Handlers build the reply and any push frame under mu_, then
 * release it before calling server_.push. Because the routes and the script capture this, the
 * world must outlive every request and session the server still handles.
 */
#include "fake_dxtrade_world.hpp"

#include <nlohmann/json.hpp>
#include <tuple>

#include "util/json.hpp"
#include "util/json_writer.hpp"

namespace kv::fake {
namespace {

// Returns a complete JSON string literal, quotes included, because callers splice it directly
// after a colon as a value.
std::string json_str(std::string_view text) {
  std::string out;
  append_json_escaped(out, text);
  return out;
}

// paperMoney appears only when the account's paper flag is set; for example {"DEMO-PAPER-1", true}
// ends with ,"paperMoney":true}, and an unset flag leaves the member out.
std::string account_json(const WorldAccount& a) {
  std::string out =
      "{\"accountCode\":" + json_str(a.id) + ",\"cashType\":\"MARGIN\",\"currency\":\"USD\"";
  out += ",\"id\":" + json_str(a.id);
  if (a.paper) out += std::string(",\"paperMoney\":") + (*a.paper ? "true" : "false");
  return out + "}";
}

// Returning -1 for a non-hex digit lets percent_decode keep a malformed escape as literal text.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: "a%2Fb+c" becomes "a/b c". A '%' not followed by two hex digits, as in
// "50%" or "%4", is copied unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// A string member, or `fallback` when missing or not a string.
std::string str(const nlohmann::json& object, const char* key, std::string fallback = {}) {
  // A wrong type gets the same fallback as a missing key, so a numeric "username" never matches a
  // configured login.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// Splits the query on '&' and compares decoded names; the first match wins. With
// "accountId=A%201&x", key accountId yields "A 1", key x (no '=') yields an empty string, and any
// other key yields nullopt.
std::optional<std::string> query_value(const RecordedRequest& req, std::string_view key) {
  std::string q = req.query();
  std::string_view rest(q);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = item.find('=');
    if (percent_decode(item.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1));
  }
  return std::nullopt;
}

FakeDxtradeWorld::FakeDxtradeWorld(FakeDxtrade& server, WorldSettings settings)
    : server_(server), s_(std::move(settings)) {
  // The landing page carries the csrf token in a meta tag plus a pre-login JSESSIONID, unlike the
  // session cookie that login sets.
  server_.route("GET", "/", [this](const RecordedRequest&) {
    std::lock_guard lock(mu_);
    return FakeReply{
        200,
        {{"Content-Type", "text/html"}, {"Set-Cookie", "JSESSIONID=landing-1; Path=/; HttpOnly"}},
        "<html><head><meta name=\"csrf\" content=\"" + s_.csrf +
            "\"></head><body>trading</body></html>"};
  });
  // A wrong or unreadable login still answers 200, only with successful false, so a client must
  // read the body rather than the status.
  server_.route("POST", "/api/auth/login", [this](const RecordedRequest& req) {
    std::lock_guard lock(mu_);
    auto body = parse_json(req.body);
    bool ok = body && body->is_object() && str(*body, "username") == s_.username &&
              str(*body, "password") == s_.password;
    if (!ok)
      return FakeReply{
          200, {}, R"({"loginInfoTO":{"successful":false,"reason":"BAD_CREDENTIALS"}})"};
    // Success sets two cookies as separate Set-Cookie headers in one reply.
    return FakeReply{200,
                     {{"Set-Cookie", "JSESSIONID=session-2; Path=/; HttpOnly"},
                      {"Set-Cookie", "DXT_AUTH=auth-3; Path=/"}},
                     R"({"loginInfoTO":{"successful":true}})"};
  });
  server_.route("POST", "/api/accounts/switch",
                [this](const RecordedRequest& req) { return switch_account(req); });
  for (auto m : {"PUT", "POST"})
    server_.route(m, "/api/userSettings", FakeReply{200, {}, R"({"status":"OK"})"});
  server_.route("PUT", "/api/instruments/subscribeInstrumentSymbols", FakeReply{200, {}, "{}"});
  server_.route("PUT", "/api/marketdata", FakeReply{200, {}, "{}"});
  // Answers with an empty body, not an empty JSON value.
  server_.route("POST", "/api/orders/historyToOrders", FakeReply{200, {}, ""});
  server_.route("POST", "/api/prospectiveMetrics/orders/single",
                FakeReply{200, {}, R"({"marginImpact":0.0})"});
  server_.route("POST", "/api/orders/single",
                [this](const RecordedRequest& req) { return place_order(req); });
  server_.route("DELETE", "/api/orders/cancel",
                [this](const RecordedRequest& req) { return cancel_order(req); });
  server_.route("POST", "/api/positions/close", FakeReply{200, {}, R"({"status":"OK"})"});
  // Matches by case-sensitive substring of the symbol. An empty text matches all three, and "A"
  // matches AAPL and TSLA but not MSFT.
  server_.route("GET", "/api/suggest", [](const RecordedRequest& req) {
    std::string text = query_value(req, "text").value_or("");
    std::string out = "{\"suggests\":[";
    bool first = true;
    for (const auto& [id, symbol, name] :
         {std::tuple{1001, "AAPL", "Apple Inc"}, std::tuple{1002, "MSFT", "Microsoft Corp"},
          std::tuple{1003, "TSLA", "Tesla Inc"}}) {
      if (std::string_view(symbol).find(text) == std::string_view::npos) continue;
      if (!first) out += ',';
      out += "{\"id\":";
      out += std::to_string(id);
      out += ",\"name\":" + json_str(symbol) + ",\"description\":" + json_str(name) +
             ",\"type\":\"STOCK\"}";
      first = false;
    }
    return FakeReply{200, {}, out + "]}"};
  });
  // Echoes the requested symbol but always reports id 1001, whatever the symbol.
  server_.route("GET", "/api/instruments/info", [](const RecordedRequest& req) {
    std::string symbol = query_value(req, "symbol").value_or("");
    return FakeReply{200,
                     {},
                     "{\"currency\":\"USD\",\"id\":1001,\"precision\":2,\"symbol\":" +
                         json_str(symbol) + ",\"type\":\"STOCK\"}"};
  });
  for (auto path :
       {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
    server_.route("POST", path, FakeReply{200, {}, R"({"status":"OK"})"});
  // Each new push session, of any number, receives the same snapshot built from the state at that
  // moment.
  server_.ws_script([this](int) { return snapshot_frames(); });
}

std::string FakeDxtradeWorld::current_account() {
  std::lock_guard lock(mu_);
  return s_.current;
}

void FakeDxtradeWorld::set_current(std::string account) {
  std::lock_guard lock(mu_);
  s_.current = std::move(account);
}

int FakeDxtradeWorld::orders_placed() {
  std::lock_guard lock(mu_);
  return static_cast<int>(placed_.size());
}

// Builds the snapshot as separate WebSocket messages: the tracking id, then ACCOUNTS with any
// routing in the same message joined by '|', then metrics, positions and orders only when an
// account is current, then quotes if any.
std::vector<WsPush> FakeDxtradeWorld::snapshot_frames() {
  std::lock_guard lock(mu_);
  std::vector<WsPush> out;
  // A tracking id "abc" becomes "3|abc|".
  out.push_back(ws_text(std::to_string(s_.tracking_id.size()) + "|" + s_.tracking_id + "|"));
  std::string accounts = "{\"availableAccounts\":[";
  for (std::size_t i = 0; i < s_.accounts.size(); ++i) {
    if (i) accounts += ',';
    accounts += account_json(s_.accounts[i]);
  }
  accounts += "]";
  for (const auto& a : s_.accounts)
    if (a.id == s_.current) accounts += ",\"currentAccount\":" + account_json(a);
  accounts += "}";
  std::string acc = s_.current.empty() ? "null" : json_str(s_.current);
  std::string frame = push_frame(envelope("ACCOUNTS", "null", accounts));
  if (!s_.stock_routes.empty()) {
    std::string routes = "{\"defaultRoutes\":{";
    bool first = true;
    for (const auto& [account, route] : s_.stock_routes) {
      if (!first) routes += ',';
      routes += json_str(account) + ":{\"STOCK\":" + json_str(route) + "}";
      first = false;
    }
    routes += "}}";
    frame += "|" + push_frame(envelope("BRNK_DEFAULT_BROKERAGE_ROUTING", "null", routes));
  }
  out.push_back(ws_text(frame));
  if (!s_.current.empty()) {
    out.push_back(ws_text(
        push_frame(envelope("ACCOUNT_METRICS", acc, "{\"allMetrics\":" + s_.metrics + "}"))));
    out.push_back(ws_text(push_frame(envelope("POSITIONS", acc, s_.positions))));
    // Once any order has been placed, the seeded s_.orders no longer appear; only placed orders of
    // the current account are listed.
    std::string orders = placed_.empty() ? s_.orders : placed_orders_of(s_.current);
    out.push_back(ws_text(push_frame(envelope("ORDERS", acc, orders))));
  }
  if (!s_.quotes.empty()) out.push_back(ws_text(push_frame(envelope("QUOTE", "null", s_.quotes))));
  return out;
}

// Rejects a body without a non-empty legs array whose first item is an object. Otherwise it
// records the order as WORKING with nothing filled and returns ACCEPTED; quantity and limitPrice
// are copied from the top level of the body, not from the leg.
FakeReply FakeDxtradeWorld::place_order(const RecordedRequest& req) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object() || !body->contains("legs") || !(*body)["legs"].is_array() ||
      (*body)["legs"].empty() || !(*body)["legs"][0].is_object())
    return FakeReply{400, {}, R"({"errorCode":"BAD_REQUEST","description":"order not readable"})"};
  std::string frame;
  std::string text;
  bool lose_reply = false;
  {
    std::lock_guard lock(mu_);
    lose_reply = s_.lose_order_reply;
    // Ids come from next_order_ under mu_, so concurrent orders never share an id.
    int id = next_order_++;
    const auto& leg = (*body)["legs"][0];
    // The order belongs to the account the request names, whichever account is current.
    std::string account = str(*body, "accountId");
    if (account.empty()) account = s_.current;
    nlohmann::json order = nlohmann::json::object();
    order["account"] = account;
    order["orderId"] = id;
    order["orderChainId"] = id;
    order["orderCode"] = "DEMO-" + std::to_string(id);
    order["type"] = str(*body, "orderType");
    order["instrument"] = str(leg, "symbol");
    order["status"] = "WORKING";
    order["timeInForce"] = str(*body, "timeInForce");
    if (body->contains("quantity")) order["quantity"] = (*body)["quantity"];
    if (body->contains("limitPrice")) order["limitPrice"] = (*body)["limitPrice"];
    order["filledQuantity"] = 0;
    // Both timestamps are a fixed base plus the id, so later orders sort later.
    order["createdTime"] = 1765500000000LL + id;
    order["modifiedTime"] = 1765500000000LL + id;
    placed_.push_back(json_compact_text(order));
    if (s_.push_orders_back)
      frame = push_frame(envelope("ORDERS", json_str(account), placed_orders_of(account)));
    text = "{\"orderId\":" + std::to_string(id) + ",\"status\":\"ACCEPTED\"}";
  }
  // Pushed after mu_ is released, since push can wait up to 2 s for a session and the snapshot
  // script needs mu_. The 100 ms delay lets the HTTP reply arrive first.
  if (!frame.empty()) server_.push(ws_text(frame, std::chrono::milliseconds(100)));
  FakeReply reply{200, {}, text};
  // With lose_order_reply the order is still recorded and pushed; only the reply is withheld.
  reply.drop = lose_reply;
  return reply;
}

// Only ids in s_.accounts change the current account, but every request gets 200 and an ACCOUNT
// cookie. Switching to the current account pushes nothing.
FakeReply FakeDxtradeWorld::switch_account(const RecordedRequest& req) {
  auto id = query_value(req, "accountId").value_or("");
  std::string early;
  std::string frame;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& a : s_.accounts) {
      if (a.id != id) continue;
      changed = id != s_.current;
      if (s_.push_switches && changed) {
        const std::string orders =
            push_frame(envelope("ORDERS", json_str(id), placed_orders_of(id)));
        frame = push_frame(
            envelope("ACCOUNT_SWITCHED", json_str(id), "{\"accountId\":" + json_str(id) + "}"));
        // In early mode ORDERS goes out at once and ACCOUNT_SWITCHED follows after the delay.
        // Otherwise both travel in one message after switch_confirm_delay.
        if (s_.switch_orders_early) {
          early = orders;
        } else {
          frame += "|" + orders;
        }
      }
      s_.current = id;
    }
  }
  if (!early.empty()) server_.push(ws_text(early));
  if (!frame.empty()) server_.push(ws_text(frame, s_.switch_confirm_delay));
  FakeReply reply{200, {{"Set-Cookie", "ACCOUNT=" + id + "; Path=/"}}, ""};
  // The client may ask again on a fresh connection; that reply is lost too.
  {
    std::lock_guard lock(mu_);
    // A reply is dropped when the switch changed the account, or when it repeats the id whose
    // reply was last dropped. Switching to B drops the reply and stores B, so a retry for B, now
    // unchanged, is dropped too.
    reply.drop = s_.lose_switch_reply && (changed || id == lost_switch_);
    if (reply.drop) lost_switch_ = id;
  }
  return reply;
}

// Re-parses each stored order and keeps those whose account matches; with no match the result is
// "[]".
std::string FakeDxtradeWorld::placed_orders_of(const std::string& account) const {
  std::string list = "[";
  bool first = true;
  for (const auto& text : placed_) {
    auto order = parse_json(text);
    if (!order || !order->is_object() || str(*order, "account") != account) continue;
    list += (first ? "" : ",") + text;
    first = false;
  }
  return list + "]";
}

// Compares the query text with the compact JSON of orderChainId, so "1001" matches the number
// 1001. Every matching order is marked CANCELED, and 404 is returned when none matches.
FakeReply FakeDxtradeWorld::cancel_order(const RecordedRequest& req) {
  auto chain = query_value(req, "orderChainId").value_or("");
  std::string frame;
  {
    std::lock_guard lock(mu_);
    bool found = false;
    for (auto& o : placed_) {
      auto order = parse_json(o);
      if (order && order->is_object() && order->contains("orderChainId") &&
          json_compact_text((*order)["orderChainId"]) == chain) {
        (*order)["status"] = "CANCELED";
        o = json_compact_text(*order);
        found = true;
      }
    }
    if (!found) return FakeReply{404, {}, R"({"errorCode":"NOT_FOUND"})"};
    // The push lists the current account's orders, even when the canceled order belongs to another
    // account.
    frame = push_frame(envelope("ORDERS", json_str(s_.current), placed_orders_of(s_.current)));
  }
  server_.push(ws_text(frame, std::chrono::milliseconds(100)));
  return FakeReply{200, {}, R"({"status":"CANCELED"})"};
}

}  // namespace kv::fake
