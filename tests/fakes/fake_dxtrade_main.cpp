// The fake DXtrade platform as a program, for the demo and for end-to-end tests: a paper account
// with metrics, positions and moving quotes, accepting orders and pushing them back.
//
//   fake_dxtrade [--port N] [--port-file PATH] [--request-log PATH] [--live-account ID]
//                [--paper-account ID] [--switch-confirm-delay-ms MS] [--stall PATH] [--orders N]
//                [--password TEXT] [--echo-login STATUS] [--echo-as FORM] [--echo-switch]
//                [--switch-orders-early] [--other-account-order ID] [--lose-switch-reply]
//                [--lose-order-reply] [--refuse-orders] [--fail-orders STATUS BYTES]
//                                   serve on 127.0.0.1 until SIGINT/SIGTERM; the log gets one
//                                   "METHOD TARGET" line per request (no headers, no bodies); live
//                                   and further paper accounts are listed after the first paper
//                                   one, and a switch to another account is confirmed with
//                                   ACCOUNT_SWITCHED and its orders MS after the switch request
//                                   (default 100; later pushes wait behind it); the first paper
//                                   account starts with N orders of the day (default none);
//                                   requests to a stalled PATH are never answered; SIGUSR1 ends the
//                                   newest push session with a close frame, SIGUSR2 drops its
//                                   connection without one; --password sets the password the login
//                                   accepts; --echo-login answers every login with STATUS and
//                                   the request body (200: a login refusal holding the request);
//                                   --echo-as html puts the body HTML-escaped into an error page,
//                                   --echo-as quoted into a JSON reply as a JSON string;
//                                   --echo-switch answers an account switch with 500 and the last
//                                   login body, as a server that echoes what it was sent;
//                                   --switch-orders-early pushes the new account's orders at once,
//                                   ahead of its late confirmation; --other-account-order adds a
//                                   filled NVDA order of account ID to the snapshot's ORDERS push
//                                   (as a platform reporting every account of the login does);
//                                   --lose-switch-reply / --lose-order-reply: a switch / an order
//                                   takes effect and its connection closes without a reply;
//                                   --refuse-orders answers every order, cancel and close with 400
//                                   and a refusal naming the login, the password in it as sent,
//                                   JSON-escaped, HTML-escaped and percent-encoded;
//                                   --fail-orders answers every order with STATUS and a plain
//                                   text reason padded to BYTES bytes (a server's long reply)
//   fake_dxtrade --store-demo-login               put the demo login into the secret store (only
//                                                 inside tests/tools/with-keyring)

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/credentials.hpp"
#include "echo_replies.hpp"
#include "fake_dxtrade.hpp"
#include "fake_dxtrade_world.hpp"
#include "private_keyring.hpp"

namespace {

std::atomic<bool> g_stop{false};

std::atomic<bool> g_close_push{false};
std::atomic<bool> g_drop_push{false};

void on_signal(int) { g_stop = true; }
void on_close_push(int) { g_close_push = true; }
void on_drop_push(int) { g_drop_push = true; }

kv::fake::WorldSettings demo_world() {
  kv::fake::WorldSettings s;
  s.accounts = {{"DEMO-PAPER-1", true}};
  s.current = "DEMO-PAPER-1";
  s.stock_routes = {{"DEMO-PAPER-1", "SMART"}};
  s.metrics =
      R"({"availableFunds":84250.0,"openPl":412.5,"equity":101250.75,"initialMargin":9000.0,)"
      R"("maintenanceMargin":4500.0,"netLiquidation":101250.75,"stockBuyingPower":168500.0,)"
      R"("dayClosedPl":-35.2,"dayOpenPl":412.5})";
  s.positions = R"([{"uid":"pos-1","accountId":"DEMO-PAPER-1","positionKey":{"instrumentId":1001,)"
                R"("positionCode":"AAPL-L"},"quantity":100,"cost":18050.0,"costBasis":180.5,)"
                R"("openCost":18050.0,"symbol":"AAPL"},)"
                R"({"uid":"pos-2","accountId":"DEMO-PAPER-1","positionKey":{"instrumentId":1002,)"
                R"("positionCode":"MSFT-S"},"quantity":-50,"cost":-20750.0,"costBasis":415.0,)"
                R"("openCost":-20750.0,"symbol":"MSFT"}])";
  s.quotes = R"([{"symbol":"AAPL","bid":190.1,"ask":190.15,"markPrice":190.12},)"
             R"({"symbol":"MSFT","bid":411.2,"ask":411.3,"markPrice":411.25},)"
             R"({"symbol":"TSLA","bid":248.0,"ask":248.1,"markPrice":248.05}])";
  return s;
}

std::string quote_text(std::string_view symbol, double mid) {
  char buf[160];
  std::snprintf(buf, sizeof buf, R"({"symbol":"%.*s","bid":%.2f,"ask":%.2f,"markPrice":%.2f})",
                static_cast<int>(symbol.size()), symbol.data(), mid - 0.03, mid + 0.03, mid);
  return buf;
}

// `count` orders of the paper account, newest last: every fourth still working, the others filled,
// buys and sells taking turns over a few symbols so closing fills have a realized P&L.
std::string seeded_orders(int count) {
  const char* symbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "AMZN"};
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    const bool working = i % 4 == 3;
    const bool buy = (i / 5) % 2 == 0;
    const double price = 100.0 + (i % 37) * 0.25;
    char fill[32] = "null";
    if (!working) std::snprintf(fill, sizeof fill, "%.2f", price);
    char buf[640];
    std::snprintf(
        buf, sizeof buf,
        R"({"account":"DEMO-PAPER-1","orderId":%d,"orderChainId":%d,"orderCode":"SEED-%d",)"
        R"("type":"LIMIT","instrument":"%s","side":"%s","status":"%s","quantity":%d,)"
        R"("limitPrice":%.2f,"averagePrice":%s,"filledQuantity":%d,"timeInForce":"DAY",)"
        R"("transactionTime":"2026-03-02T%02d:%02d:%02d.%03dZ"})",
        1000 + i, 1000 + i, i, symbols[i % 5], buy ? "BUY" : "SELL", working ? "WORKING" : "FILLED",
        10 + i % 7, price, fill, working ? 0 : 10 + i % 7, 9 + i / 3600 % 8, i / 60 % 60, i % 60,
        i % 1000);
    if (i) out += ',';
    out += buf;
  }
  return out + "]";
}

// `orders` (an ORDERS body) with a filled NVDA order of `account` added at the end.
std::string with_other_account_order(std::string orders, const std::string& account, int id) {
  nlohmann::json order = {{"account", account},    {"orderId", id},
                          {"orderChainId", id},    {"orderCode", "OTHER-" + std::to_string(id)},
                          {"type", "LIMIT"},       {"instrument", "NVDA"},
                          {"side", "BUY"},         {"status", "FILLED"},
                          {"quantity", 4},         {"limitPrice", 150.0},
                          {"averagePrice", 149.5}, {"filledQuantity", 4},
                          {"timeInForce", "DAY"}};
  nlohmann::json list = nlohmann::json::parse(orders, nullptr, false);
  if (!list.is_array()) list = nlohmann::json::array();
  list.push_back(std::move(order));
  return list.dump();
}

// The reply to a login that echoes its request body `body` with `status`, in the form `form`
// ("html", "quoted" or as it came).
kv::fake::FakeReply echoed_login(int status, const std::string& form, const std::string& body) {
  if (form == "html")
    return {status, {{"Content-Type", "text/html"}}, kv::fake::html_error_page(status, body)};
  if (form == "quoted")
    return {status, {{"Content-Type", "application/json"}}, kv::fake::json_quoted_request(body)};
  if (status == 200)
    return {200, {}, R"({"loginInfoTO":{"successful":false},"request":)" + body + "}"};
  return {status, {{"Content-Type", "application/json"}}, body};
}

// A reason the trader can read, then filler up to `bytes` bytes.
std::string failure_text(std::size_t bytes) {
  std::string text = "Service unavailable; retry later.";
  while (text.size() < bytes) text += " Queue is full.";
  text.resize(bytes);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file;
  std::string request_log;
  std::vector<std::string> live_accounts;
  std::vector<std::string> paper_accounts;
  std::vector<std::string> stalled_paths;
  int seed_orders = 0;
  std::chrono::milliseconds switch_confirm_delay{100};
  std::optional<std::string> password;
  int echo_login = 0;
  std::string echo_as;
  bool echo_switch = false;
  bool switch_orders_early = false;
  std::vector<std::string> other_account_orders;
  bool lose_switch_reply = false;
  bool lose_order_reply = false;
  bool refuse_orders = false;
  std::optional<kv::fake::FakeReply> order_failure;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--store-demo-login") {
      if (auto refusal = kv::fake::private_keyring_refusal()) {
        std::fprintf(stderr, "fake_dxtrade: %s\n", refusal->c_str());
        return 1;
      }
      auto s = demo_world();
      auto saved = kv::save_credentials(s.username, s.password);
      if (!saved) {
        std::fprintf(stderr, "fake_dxtrade: %s\n", saved.error().to_string().c_str());
        return 1;
      }
      return 0;
    }
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (a == "--request-log" && i + 1 < argc) {
      request_log = argv[++i];
    } else if (a == "--live-account" && i + 1 < argc) {
      live_accounts.emplace_back(argv[++i]);
    } else if (a == "--paper-account" && i + 1 < argc) {
      paper_accounts.emplace_back(argv[++i]);
    } else if (a == "--stall" && i + 1 < argc) {
      stalled_paths.emplace_back(argv[++i]);
    } else if (a == "--orders" && i + 1 < argc) {
      seed_orders = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--switch-confirm-delay-ms" && i + 1 < argc) {
      switch_confirm_delay = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
    } else if (a == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (a == "--echo-login" && i + 1 < argc) {
      echo_login = std::atoi(argv[++i]);
    } else if (a == "--echo-as" && i + 1 < argc) {
      echo_as = argv[++i];
    } else if (a == "--echo-switch") {
      echo_switch = true;
    } else if (a == "--switch-orders-early") {
      switch_orders_early = true;
    } else if (a == "--other-account-order" && i + 1 < argc) {
      other_account_orders.emplace_back(argv[++i]);
    } else if (a == "--lose-switch-reply") {
      lose_switch_reply = true;
    } else if (a == "--lose-order-reply") {
      lose_order_reply = true;
    } else if (a == "--refuse-orders") {
      refuse_orders = true;
    } else if (a == "--fail-orders" && i + 2 < argc) {
      const int status = std::atoi(argv[++i]);
      const auto bytes = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
      order_failure = kv::fake::FakeReply{status, {}, failure_text(bytes)};
    } else {
      std::fprintf(stderr,
                   "usage: fake_dxtrade [--port N] [--port-file PATH] [--request-log PATH] "
                   "[--live-account ID] [--paper-account ID] [--switch-confirm-delay-ms MS] "
                   "[--stall PATH] [--orders N] [--password TEXT] [--echo-login STATUS] "
                   "[--echo-as html|quoted] [--echo-switch] [--switch-orders-early] "
                   "[--other-account-order ID] [--lose-switch-reply] [--lose-order-reply] "
                   "[--refuse-orders] [--fail-orders STATUS BYTES] | "
                   "--store-demo-login\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGUSR1, on_close_push);
  signal(SIGUSR2, on_drop_push);

  kv::fake::FakeDxtrade server(static_cast<std::uint16_t>(port));
  kv::fake::WorldSettings settings = demo_world();
  for (const std::string& id : live_accounts) settings.accounts.push_back({id, false});
  for (const std::string& id : paper_accounts) settings.accounts.push_back({id, true});
  settings.push_switches = true;
  settings.switch_confirm_delay = switch_confirm_delay;
  settings.switch_orders_early = switch_orders_early;
  settings.lose_switch_reply = lose_switch_reply;
  settings.lose_order_reply = lose_order_reply;
  if (seed_orders > 0) settings.orders = seeded_orders(seed_orders);
  for (std::size_t i = 0; i < other_account_orders.size(); ++i)
    settings.orders = with_other_account_order(std::move(settings.orders), other_account_orders[i],
                                               static_cast<int>(900 + i));
  if (password) settings.password = *password;
  const kv::fake::WorldSettings login = settings;
  kv::fake::FakeDxtradeWorld world(server, std::move(settings));
  if (echo_login != 0) {
    server.route("POST", "/api/auth/login",
                 [echo_login, echo_as](const kv::fake::RecordedRequest& r) {
                   return echoed_login(echo_login, echo_as, r.body);
                 });
  }
  if (echo_switch) {
    server.route("POST", "/api/accounts/switch", [&server](const kv::fake::RecordedRequest&) {
      const auto logins = server.requests_to("/api/auth/login");
      return kv::fake::FakeReply{500, {}, logins.empty() ? "" : logins.back().body};
    });
  }
  if (refuse_orders) {
    std::string forms;
    for (const kv::fake::EchoForm& form : kv::fake::echo_forms(login.password))
      forms += (forms.empty() ? "" : " ") + form.text;
    const kv::fake::FakeReply refusal{400, {}, kv::fake::session_refusal(login.username, forms)};
    server.route("POST", "/api/orders/single", refusal);
    server.route("DELETE", "/api/orders/cancel", refusal);
    server.route("POST", "/api/positions/close", refusal);
  }
  if (order_failure) server.route("POST", "/api/orders/single", *order_failure);
  kv::fake::FakeReply stalled;
  stalled.stall = true;
  for (const std::string& path : stalled_paths)
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) server.route(method, path, stalled);
  std::mutex log_mutex;
  std::ofstream log;
  if (!request_log.empty()) {
    log.open(request_log, std::ios::app);
    server.on_request([&](const kv::fake::RecordedRequest& r) {
      std::lock_guard lock(log_mutex);
      log << r.method << ' ' << r.target << std::endl;
    });
  }
  std::printf("fake DXtrade listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);
  if (!port_file.empty()) {
    std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << server.port() << "\n";
    std::rename(tmp.c_str(), port_file.c_str());
  }

  // Quotes drift a little every second so the quote line lives.
  const std::pair<const char*, double> base[] = {
      {"AAPL", 190.12}, {"MSFT", 411.25}, {"TSLA", 248.05}};
  for (int tick = 0; !g_stop; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (g_close_push.exchange(false)) (void)server.push({kv::fake::WsPush::Kind::Close, ""});
    if (g_drop_push.exchange(false)) (void)server.push({kv::fake::WsPush::Kind::Drop, ""});
    if (tick % 4 != 0 || server.ws_sessions() == 0) continue;
    std::string body = "[";
    for (std::size_t i = 0; i < 3; ++i) {
      double mid = base[i].second * (1.0 + 0.002 * std::sin(tick * 0.05 + static_cast<double>(i)));
      if (i) body += ',';
      body += quote_text(base[i].first, mid);
    }
    body += "]";
    server.push(kv::fake::ws_text(kv::fake::push_frame(kv::fake::envelope("QUOTE", "null", body))));
  }
  server.on_request({});  // the log goes away before the server
  return 0;
}
