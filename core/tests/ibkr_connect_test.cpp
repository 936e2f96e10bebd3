/*
 * Tests the connect call against fake gateways: client ids across attempts, failure texts and
 * hints, the managed-account request and choice, the live-account guard, and the first snapshot of
 * positions, orders and account summary. Most tests start a ScriptedGateway, build a config with
 * ibkr_config from its address, connect with short_options and inspect the Connected or Failed
 * alternative of the ConnectResult. The client-id tests run in death-test child processes because
 * the id counter lasts for the whole process. Standard error is captured wherever the connector's
 * log lines are checked.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "ibkr_test_support.hpp"

namespace kv {
namespace {

using testing::GatewayScript;
using testing::ScriptedGateway;

// Yields a loopback address whose port was free a moment ago: binding to port 0 lets the kernel
// pick a port, getsockname reads it back, and closing the socket without listening leaves nothing
// there, so a connect to it is expected to be refused.
std::string closed_port_address() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Returns the error of a Failed result, or nullptr for any other alternative, so tests can both
// assert on a failure and print its text.
const CoreError* failure_of(const ConnectResult& r) {
  auto* f = r.get_if<ConnectResult::Failed>();
  return f ? &f->error : nullptr;
}

// --- client id across attempts: each case in a fresh process, as the counter is process-wide ---

[[noreturn]] void check_attempts(std::optional<std::int32_t> configured,
                                 std::vector<std::int32_t> want) {
  // Results go out through the exit code rather than gtest assertions: std::_Exit ends the child
  // at once, skipping destructors and atexit handlers, so the parent's EXPECT_EXIT sees 1 and the
  // reason is on standard error.
  auto fail = [](const std::string& why) {
    std::cerr << "MISMATCH: " << why << std::endl;
    std::_Exit(1);
  };
  fake::FakeTws gateway;
  const std::string refused = closed_port_address();
  // Connected, refused, connected: a failed attempt counts like any other.
  const std::string addresses[] = {gateway.address(), refused, gateway.address()};
  // want may hold at most three entries, one per address; attempt i goes to addresses[i], so the
  // middle attempt is the refused one and must still use up an id.
  for (std::size_t i = 0; i < want.size(); ++i) {
    Config config = testing::ibkr_config(addresses[i]);
    config.broker.client_id = configured;
    ConnectResult result = ibkr_connect(config, testing::short_options());
    const std::string id = std::to_string(want[i]);
    // A refused attempt sends no START_API, so its id is read from the error text instead: with
    // want[1] = 2002 the message must contain "(client_id=2002)".
    if (addresses[i] == refused) {
      const CoreError* e = failure_of(result);
      if (!e) fail("attempt to a closed port succeeded");
      if (e->message.find("(client_id=" + id + ")") == std::string::npos) fail(e->message);
      continue;
    }
    if (failure_of(result)) fail(failure_of(result)->to_string());
    // Message 71 is START_API, and its field at index 2 carries the client id the connector sent,
    // compared with want[i] as text.
    auto start = gateway.wait_for_request(71);
    if (!start || start->fields.size() < 3) fail("no START_API");
    if (start->fields[2] != id) fail("START_API client id " + start->fields[2] + " want " + id);
  }
  std::_Exit(0);
}

TEST(IbkrConnectClientId, EveryAttemptOfAProcessAddsOne) {
  // The threadsafe style runs each death-test child by re-executing the test binary, so every
  // child starts with a fresh client-id counter and none of the parent's gateway threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without a configured id the counter starts at 2001; with 7 it gives 7, 8, 9; from 2147483647
  // the next id wraps to -2147483648 and then -2147483647, so the id stays a signed 32-bit value.
  EXPECT_EXIT(check_attempts(std::nullopt, {2001, 2002, 2003}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check_attempts(7, {7, 8, 9}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check_attempts(2147483647, {2147483647, -2147483648, -2147483647}),
              ::testing::ExitedWithCode(0), "");
}

TEST(IbkrConnectClientId, PrintsTheAttemptLines) {
  // The server version set here is the one the success line must echo.
  ScriptedGateway gateway({.server_version = 176});
  testing::StderrCapture err;
  Config config = testing::ibkr_config(gateway.address());
  ConnectResult result = ibkr_connect(config, testing::short_options());
  ASSERT_EQ(failure_of(result), nullptr);
  const std::string text = err.text();
  // The id is matched with \d+ because the process-wide counter depends on how many connects
  // already ran in this process.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\\[ibkr\\] connecting to " + gateway.address() + " with client_id=\\d+\n")))
      << text;
  EXPECT_NE(text.find("[ibkr] connected successfully (server_version=176)\n"), std::string::npos)
      << text;
}

// --- connect failures ---

const std::string kRejectedHint =
    " — TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
    "Check that TWS is running and API connections are enabled.";
const std::string kNotRunningHint = " — is TWS/Gateway running and accepting API connections?";

// Every failure must be a Config error whose message has a fixed shape: the prefix with the
// address, " (client_id=N): ", the client's own error text, then a hint chosen by the kind of
// failure.
TEST(IbkrConnectFailure, TextsAndHints) {
  struct Case {
    const char* name;
    fake::HandshakeMode mode;
    int server_version;
    std::string hint;
    std::string fragment;  // part of the client's error text
  };
  // Abrupt closes and the rejection of a duplicate id all get the rejected hint; a server below
  // the supported version gets no hint, and its text only has to mention 170.
  const Case cases[] = {
      {"fin after hello", fake::HandshakeMode::CloseAfterHello, 176, kRejectedHint,
       "fill whole buffer"},
      {"rst after hello", fake::HandshakeMode::ResetAfterHello, 176, kRejectedHint,
       "connection reset"},
      {"duplicate client id", fake::HandshakeMode::Reject326, 176, kRejectedHint,
       "client id is already in use"},
      {"old server", fake::HandshakeMode::Normal, 170, "", "170"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeTws gateway({.server_version = c.server_version, .mode = c.mode});
    ConnectResult result =
        ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
    const CoreError* e = failure_of(result);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, CoreError::Kind::Config);
    const std::string prefix = "Failed to connect to TWS/Gateway at " + gateway.address();
    // rfind from position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(e->message.rfind(prefix, 0), 0u) << e->message;
    // The pattern admits negative ids, which the counter reaches after it wraps.
    EXPECT_TRUE(std::regex_search(e->message, std::regex(" \\(client_id=-?\\d+\\): ")))
        << e->message;
    EXPECT_NE(e->message.find(c.fragment), std::string::npos) << e->message;
    // An empty hint means the message must not contain the " — " separator at all, not merely lack
    // the long hint.
    if (c.hint.empty()) {
      EXPECT_EQ(e->message.find(" — "), std::string::npos) << e->message;
    } else {
      EXPECT_TRUE(e->message.ends_with(c.hint)) << e->message;
    }
  }

  // A closed port gets the other hint, which asks whether the gateway is running, after the
  // system's "Connection refused" text.
  const std::string refused = closed_port_address();
  ConnectResult r = ibkr_connect(testing::ibkr_config(refused), testing::short_options());
  ASSERT_NE(failure_of(r), nullptr);
  EXPECT_NE(failure_of(r)->message.find("Connection refused"), std::string::npos);
  EXPECT_TRUE(failure_of(r)->message.ends_with(kNotRunningHint)) << failure_of(r)->message;

  // An empty address is still taken as the address, and refused by the client.
  Config empty = testing::ibkr_config("");
  r = ibkr_connect(empty, testing::short_options());
  ASSERT_NE(failure_of(r), nullptr);
  // The two spaces before "(client_id=" come from the empty address joined into the prefix.
  EXPECT_EQ(failure_of(r)->message.rfind("Failed to connect to TWS/Gateway at  (client_id=", 0), 0u)
      << failure_of(r)->message;
}

// With an empty account list the connect fails, and the gateway must see the session closed, so
// the failed result keeps no socket open.
TEST(IbkrConnectFailure, NoManagedAccountsLeavesNothingOpen) {
  fake::FakeTws gateway({.accounts = {}});
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
  ASSERT_NE(failure_of(result), nullptr);
  EXPECT_EQ(failure_of(result)->to_string(), "config error: No managed accounts returned by TWS");
  EXPECT_TRUE(gateway.wait_session_closed());
}

TEST(IbkrConnectAccount, AsksForTheManagedAccountsAndTakesTheAnswer) {
  // The handshake's unsolicited list names one account; the answer to the request names two.
  fake::FakeTws gateway({.accounts = {"DU1"}, .answer_accounts_request = false});
  // The hook answers message 17 with one comma-separated field; DU2 can only be chosen if the
  // connector splits that answer and uses it over the handshake's list.
  gateway.on_request([](const fake::TwsRequest& r, fake::FakeTws& f) {
    if (r.msg_id == 17) f.push({"15", "1", "DU1,DU2"});
  });
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(gateway.address(), "DU2"), testing::short_options());
  auto* ok = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(ok, nullptr) << failure_of(result)->to_string();
  auto asked = gateway.wait_for_request(17);
  ASSERT_TRUE(asked.has_value());
  // The request carries only its message id and one more field, "1".
  EXPECT_EQ(asked->fields, (std::vector<std::string>{"17", "1"}));
  ASSERT_TRUE(ok->state.current_account.has_value());
  EXPECT_EQ(ok->state.current_account->id, "DU2");
  EXPECT_EQ(ok->state.accounts.size(), 2u);
  ok->broker->disconnect();
}

// With message 17 never answered the connect waits out the limit from short_options, fails with
// the timeout text and still closes the session.
TEST(IbkrConnectFailure, UnansweredManagedAccountsRequest) {
  fake::FakeTws gateway({.answer_accounts_request = false});
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
  ASSERT_NE(failure_of(result), nullptr);
  EXPECT_EQ(failure_of(result)->to_string(),
            "config error: Failed to get managed accounts: no reply from TWS in time");
  EXPECT_TRUE(gateway.wait_session_closed());
}

// --- account choice and the live-account guard ---

TEST(IbkrConnectAccount, ChoosesTheConfiguredManagedAccountElseTheFirst) {
  // The match is exact: an unknown id, a different case or a leading space all fall back to the
  // first account DU111, while the account list keeps the gateway's order.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "DU111"}, {"DU222", "DU222"},  {"DU999", "DU111"},
      {"du222", "DU111"},      {" DU222", "DU111"},
  };
  for (const auto& [configured, chosen] : cases) {
    SCOPED_TRACE(configured.value_or("(none)"));
    ScriptedGateway gateway({.accounts = {"DU111", "DU222"}});
    ConnectResult result =
        ibkr_connect(testing::ibkr_config(gateway.address(), configured), testing::short_options());
    auto* ok = result.get_if<ConnectResult::Connected>();
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->state.current_account.has_value());
    EXPECT_EQ(ok->state.current_account->id, chosen);
    ASSERT_EQ(ok->state.accounts.size(), 2u);
    EXPECT_EQ(ok->state.accounts[0].id, "DU111");
    EXPECT_EQ(ok->state.accounts[1].id, "DU222");
    // Message 92 is the P&L subscription; it has four fields, names the chosen account at index 2
    // and leaves index 3 empty.
    auto pnl = gateway.tws().wait_for_request(92);
    ASSERT_TRUE(pnl.has_value());
    EXPECT_EQ(pnl->fields.size(), 4u);
    EXPECT_EQ(pnl->fields[2], chosen);
    EXPECT_EQ(pnl->fields[3], "");
  }
}

// The guard checks the chosen account, not the first: with DU1 and U2 and U2 configured, U2 is
// refused. A U account and a lower-case du1 are refused while DU1 passes, so the paper check is
// case-sensitive; allow_live lets every case connect.
TEST(IbkrConnectAccount, LiveAccountGuard) {
  struct Case {
    std::vector<std::string> accounts;
    std::optional<std::string> configured;
    bool allow_live;
    std::optional<std::string> refused;  // the account named by the guard
  };
  const Case cases[] = {
      {{"U1234567"}, std::nullopt, false, "U1234567"},
      {{"DU1", "U2"}, "U2", false, "U2"},
      {{"du1"}, std::nullopt, false, "du1"},
      {{"DU1"}, std::nullopt, false, std::nullopt},
      {{"U1234567"}, std::nullopt, true, std::nullopt},
      {{"DU1", "U2"}, "U2", true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The last account of each case names it in the failure trace.
    SCOPED_TRACE(c.accounts.back());
    ScriptedGateway gateway({.accounts = c.accounts});
    ConnectResult result =
        ibkr_connect(testing::ibkr_config(gateway.address(), c.configured, c.allow_live),
                     testing::short_options());
    if (!c.refused) {
      EXPECT_NE(result.get_if<ConnectResult::Connected>(), nullptr);
      continue;
    }
    const CoreError* e = failure_of(result);
    ASSERT_NE(e, nullptr);
    // The error must equal a LiveAccountGuard error built from the refused account and false, the
    // value the text shows as paperMoney=Some(false).
    EXPECT_EQ(*e, CoreError::LiveAccountGuard(*c.refused, false));
    EXPECT_EQ(e->to_string(), "live account guard: account " + *c.refused +
                                  " is not a paper account (paperMoney=Some(false)). Set "
                                  "allow_live = true to trade on live accounts.");
    // The connection is released, and nothing but the account list was asked of the gateway.
    EXPECT_TRUE(gateway.tws().wait_session_closed());
    // The guard thus decides from the account list alone, before positions (61), open orders (16),
    // summary (62) or P&L (92) are requested.
    EXPECT_EQ(gateway.request_ids(), std::vector<int>{17});
  }
}

// --- the first snapshot ---

TEST(IbkrConnectSnapshot, FromPositionsOpenOrdersAndSummary) {
  using namespace testing;
  GatewayScript script;
  // Of four rows only DU222's rows with a nonzero size remain, in reply order: AAPL, then TSLA.
  script.positions = {
      msg_position("DU222", 265598, "AAPL", "100", "150.5"),
      msg_position("DU111", 1, "MSFT", "5", "300"),  // another account
      msg_position("DU222", 2, "IBM", "0", "120"),   // closed position
      msg_position("DU222", 3, "TSLA", "-10", "12.5"),
  };
  // A status arriving before its open order still fills in order 8, and Submitted shows as
  // WORKING; order 9 keeps its PreSubmitted state, shown as PENDING, with no filled quantity.
  script.open_orders = {
      msg_order_status(8, "Submitted", "40", "60", "99.5"),  // before its open order
      msg_open_order(8, "AAPL", "BUY", "100", "LMT", "99.5", "DAY", "DU222", "Submitted"),
      msg_open_order(10, "IBM", "BUY", "1", "MKT", "", "DAY", "DU111", "Submitted"),  // another
      msg_open_order(9, "MSFT", "SELL", "5", "MKT", "", "GTC", "", "PreSubmitted"),   // no account
      msg_order_status(9, "Filled", "5", "0", "301"),  // after: does not change order 9
  };
  // Rows of DU111 are ignored, so buying power comes out as 400000 and not 1.
  script.summary = {
      {"DU222", "NetLiquidation", "100000.5"},
      {"DU222", "AccountType", "INDIVIDUAL"},
      {"DU111", "BuyingPower", "1"},
      {"DU222", "BuyingPower", "400000"},
  };
  ScriptedGateway gateway({.accounts = {"DU111", "DU222"}}, script);
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(gateway.address(), "DU222"), testing::short_options());
  auto* ok = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(ok, nullptr) << failure_of(result)->to_string();
  const BrokerState& s = ok->state;

  ASSERT_EQ(s.current_account->id, "DU222");
  EXPECT_EQ(s.current_account->paperMoney, true);

  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");
  EXPECT_EQ(s.positions[0].quantity, 100.0);
  EXPECT_EQ(s.positions[1].symbol, "TSLA");
  // Cost is the size without its sign times the average cost: 10 x 12.5 = 125 for the short TSLA
  // row.
  EXPECT_EQ(s.positions[1].cost, 125.0);

  ASSERT_EQ(s.orders.size(), 2u);
  EXPECT_EQ(s.orders[0].orderId, "8");
  EXPECT_EQ(s.orders[0].status, "WORKING");
  EXPECT_EQ(s.orders[0].filledQuantity, 40.0);
  EXPECT_EQ(s.orders[0].averagePrice, 99.5);
  EXPECT_EQ(s.orders[1].orderId, "9");
  EXPECT_EQ(s.orders[1].account, "");  // taken for the chosen account; DU111's order is not
  EXPECT_EQ(s.orders[1].status, "PENDING");
  EXPECT_FALSE(s.orders[1].filledQuantity.has_value());

  ASSERT_TRUE(s.metrics.has_value());
  EXPECT_EQ(s.metrics->netLiquidation, 100000.5);
  EXPECT_EQ(s.metrics->stockBuyingPower, 400000.0);
  // AvailableFunds was not in the summary, so it stays empty rather than becoming zero.
  EXPECT_FALSE(s.metrics->availableFunds.has_value());

  // Requests in order: positions, open orders, summary (with the thirty tags), then P&L.
  ASSERT_TRUE(gateway.tws().wait_for_request(92).has_value());
  std::vector<int> asked;
  for (int id : gateway.request_ids()) {
    if (id == 61 || id == 16 || id == 62 || id == 92) asked.push_back(id);
  }
  EXPECT_EQ(asked, (std::vector<int>{61, 16, 62, 92}));
  auto summary = gateway.tws().wait_for_request(62);
  ASSERT_TRUE(summary.has_value());
  // Checking the count first keeps the index 3 and 4 reads below in range.
  ASSERT_EQ(summary->fields.size(), 5u);
  EXPECT_EQ(summary->fields[3], "All");
  EXPECT_EQ(summary->fields[4],
            "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
            "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,"
            "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
            "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
            "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
            "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
            "Leverage,$LEDGER:ALL");

  // The snapshot shows only DU222's orders, yet the log must hear DU111's too: the reply's open
  // orders of every account come again on the order stream, each under its own account.
  auto started = ok->stream->start();
  ASSERT_TRUE(started);
  std::vector<std::string> streamed;
  // The loop ends once DU111's order 10 is seen or after ten seconds, polling in 100 ms steps;
  // receives that bring no item just retry.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::ranges::find(streamed, "DU111|10") == streamed.end() &&
         std::chrono::steady_clock::now() < until) {
    auto got = started->events.recv_for(std::chrono::milliseconds(100));
    if (got.status != RecvStatus::Item) continue;
    // Each Orders event adds account|orderId per order, with ? for a missing id, so the search
    // above can look for "DU111|10".
    if (auto* orders = std::get_if<BrokerEvent::Orders>(&got.item->payload))
      for (const Order& o : orders->orders)
        streamed.push_back(orders->account_id + "|" + o.orderId.value_or("?"));
  }
  EXPECT_NE(std::ranges::find(streamed, "DU111|10"), streamed.end())
      << ::testing::PrintToString(streamed);
  ok->broker->disconnect();
}

// Unreadable position rows are dropped and each is logged; the connect still succeeds, ok->warning
// counts only the chosen account's bad rows, and when no row is readable the positions part fails
// instead.
TEST(IbkrConnectSnapshot, AnUnreadablePositionRowIsLeftOutAndNamed) {
  using namespace testing;
  // Index 3 of a position row is the contract id, so "x7" makes the row unreadable while its
  // symbol ORCL can still be named in the log.
  auto bad_con_id = msg_position("DU1", 0, "ORCL", "3", "90");
  bad_con_id[3] = "x7";
  struct Case {
    std::string name;
    std::vector<Fields> rows;
    std::vector<std::string> shown;  // symbols in the snapshot
    std::vector<std::string> lines;  // standard error holds each
    std::string warning;             // after "Connected to ibkr"
  };
  // Index 14 is the size, as the log's "field 14" shows. Case two logs three rows but counts two,
  // as DU9 is not the chosen account; case three rejects inf, an empty size, -Infinity and
  // 9223372036854775807; case four has no readable row, so the part fails rather than showing an
  // empty book.
  const Case cases[] = {
      {"one NaN size among readable rows",
       {msg_position("DU1", 1, "AAPL", "100", "150"), msg_position("DU1", 2, "MSFT", "NaN", "300"),
        msg_position("DU1", 3, "TSLA", "-10", "12.5")},
       {"AAPL", "TSLA"},
       {"[ibkr] skipped unreadable position row of account DU1, symbol MSFT, contract id 2: field "
        "14 is not a decimal\n"},
       "Positions: 1 row could not be read"},
      {"a word for a size, a bad contract id, another account's bad row",
       {msg_position("DU1", 1, "AAPL", "abc", "150"), bad_con_id,
        msg_position("DU9", 4, "IBM", "NaN", "1"), msg_position("DU1", 5, "NVDA", "2", "400")},
       {"NVDA"},
       {"[ibkr] skipped unreadable position row of account DU1, symbol AAPL, contract id 1: ",
        "[ibkr] skipped unreadable position row of account DU1, symbol ORCL, contract id x7: ",
        "[ibkr] skipped unreadable position row of account DU9, symbol IBM, contract id 4: "},
       "Positions: 2 rows could not be read"},  // the other account's row is not this one's
      {"an infinite or missing size is no size",
       {msg_position("DU1", 1, "AAPL", "inf", "150"), msg_position("DU1", 2, "MSFT", "", "300"),
        msg_position("DU1", 3, "TSLA", "-Infinity", "12.5"),
        msg_position("DU1", 4, "IBM", "9223372036854775807", "1"),
        msg_position("DU1", 5, "NVDA", "2", "400")},
       {"NVDA"},
       {"[ibkr] skipped unreadable position row of account DU1, symbol AAPL, contract id 1: field "
        "14 is not a position size\n",
        "[ibkr] skipped unreadable position row of account DU1, symbol MSFT, contract id 2: ",
        "[ibkr] skipped unreadable position row of account DU1, symbol TSLA, contract id 3: ",
        "[ibkr] skipped unreadable position row of account DU1, symbol IBM, contract id 4: "},
       "Positions: 4 rows could not be read"},
      {"no row readable: the reply is, not an empty book",
       {msg_position("DU1", 1, "AAPL", "NaN", "150"), msg_position("DU1", 2, "MSFT", "abc", "1")},
       {},
       {"[ibkr] skipped unreadable position row of account DU1, symbol MSFT, contract id 2: ",
        "[ibkr] failed to fetch positions: none of the 2 position rows could be read\n"},
       "Failed to fetch positions: none of the 2 position rows could be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayScript script;
    script.positions = c.rows;
    ScriptedGateway gateway({.accounts = {"DU1"}}, script);
    StderrCapture err;
    ConnectResult result =
        ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
    auto* ok = result.get_if<ConnectResult::Connected>();
    ASSERT_NE(ok, nullptr) << failure_of(result)->to_string();
    std::vector<std::string> shown;
    // A position without a symbol shows as ? so the comparison still runs.
    for (const Position& p : ok->state.positions) shown.push_back(p.symbol.value_or("?"));
    EXPECT_EQ(shown, c.shown);
    // Expected lines are matched as substrings, so the entries that end after the contract id
    // leave the reason text unchecked.
    for (const std::string& line : c.lines) {
      EXPECT_NE(err.text().find(line), std::string::npos) << line << "\n" << err.text();
    }
    EXPECT_EQ(ok->warning, c.warning);
  }
}

TEST(IbkrConnectSnapshot, EmptyOrCutShortRepliesLeaveThosePartsOut) {
  // With an empty script the positions and open-orders replies hold only their end markers and the
  // summary reply has no rows, so each part comes out empty and metrics stay unset.
  ScriptedGateway quiet({.accounts = {"DU1"}});
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(quiet.address()), testing::short_options());
  auto* ok = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->state.current_account->id, "DU1");
  EXPECT_TRUE(ok->state.positions.empty());
  EXPECT_TRUE(ok->state.orders.empty());
  EXPECT_FALSE(ok->state.metrics.has_value());
  EXPECT_EQ(ok->warning, "");  // an account without positions is whole

  // Rows without their end marker time out: a failed part, never a failed connect.
  using namespace testing;
  GatewayScript stalled;
  stalled.positions = {msg_position("DU1", 1, "AAPL", "1", "1")};
  // Without end markers both replies stall until the limit from short_options ends them.
  stalled.positions_end = false;
  stalled.open_orders = {
      msg_open_order(3, "AAPL", "BUY", "1", "LMT", "1", "DAY", "DU1", "Submitted")};
  stalled.open_orders_end = false;
  ScriptedGateway slow({.accounts = {"DU1"}}, stalled);
  StderrCapture err;
  result = ibkr_connect(testing::ibkr_config(slow.address()), testing::short_options());
  ok = result.get_if<ConnectResult::Connected>();
  ASSERT_NE(ok, nullptr);
  // Rows received before the timeout are not kept: both parts come out empty.
  EXPECT_TRUE(ok->state.positions.empty());
  EXPECT_TRUE(ok->state.orders.empty());
  EXPECT_NE(err.text().find("[ibkr] failed to fetch positions: "), std::string::npos);
  EXPECT_NE(err.text().find("[ibkr] failed to fetch open orders: "), std::string::npos);
  // The screen cannot tell missing positions from none: the connect names the failure for it.
  EXPECT_TRUE(ok->warning.starts_with("Failed to fetch positions: ")) << ok->warning;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(IbkrConnectFailure, ConnectionLostDuringTheSnapshot) {
  // The gateway goes away on the positions request: the snapshot parts fail quietly, then the
  // order-update subscription cannot be opened on a closed connection.
  testing::GatewayScript script;
  // The fake sends the (empty) rows and then closes the connection instead of sending the end
  // marker.
  script.positions_close = true;
  testing::ScriptedGateway gateway({}, script);
  testing::StderrCapture err;
  ConnectResult result =
      ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
  const CoreError* e = failure_of(result);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, CoreError::Kind::Config);
  // The snapshot failures are only logged; the connect itself fails at the order stream, as a
  // Config error whose text starts with the stream failure.
  EXPECT_TRUE(e->message.starts_with("Failed to start order update stream: ")) << e->message;
  EXPECT_NE(err.text().find("[ibkr] failed to fetch positions: "), std::string::npos);
}

// Leaving the inner scope destroys a Connected result whose stream was never started, and the
// gateway must then see its session closed.
TEST(IbkrConnectSnapshot, ReleasingAnUnstartedResultClosesTheConnection) {
  testing::ScriptedGateway gateway;
  {
    ConnectResult result =
        ibkr_connect(testing::ibkr_config(gateway.address()), testing::short_options());
    ASSERT_NE(result.get_if<ConnectResult::Connected>(), nullptr);
  }
  EXPECT_TRUE(gateway.tws().wait_session_closed());
}

}  // namespace
}  // namespace kv
