// The client against the demo gateway: a whole trading session over the socket, and the
// fake_tws program as end-to-end runs start it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tws/demo_gateway.hpp"
#include "tws_test_support.hpp"

namespace kv::tws {
namespace {

using fake::DemoGateway;
using fake::FakeTws;
using Clock = std::chrono::steady_clock;

// Polls the stream until count non-notice updates have arrived or the wait runs out, sleeping 5 ms
// whenever the stream is empty. TwsNotice items are dropped and do not count. On timeout it
// returns fewer items than asked for, so callers check the size.
std::vector<OrderUpdate> collect(TwsStream<OrderUpdate>& updates, std::size_t count,
                                 std::chrono::milliseconds wait = std::chrono::seconds(3)) {
  std::vector<OrderUpdate> out;
  auto deadline = Clock::now() + wait;
  while (out.size() < count && Clock::now() < deadline) {
    if (auto u = updates.try_recv()) {
      if (!std::holds_alternative<TwsNotice>(*u)) out.push_back(std::move(*u));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return out;
}

TEST(TwsDemoGateway, TradingSessionOverTheSocket) {
  DemoGateway gateway("DU42");
  fake::FakeTwsOptions options;
  options.accounts = {"DU42"};
  options.next_valid_id = 17;
  FakeTws fake(options);
  // Attaching the demo gateway makes the fake answer orders, cancels, symbol searches and contract
  // lookups, instead of leaving requests unanswered.
  gateway.attach(fake);
  auto client = testing::connect_to(fake);
  ASSERT_TRUE(client);
  auto updates = client->subscribe_order_updates();
  ASSERT_TRUE(updates);

  Order o;
  o.action = "BUY";
  o.totalQuantity = 5;
  o.orderType = "LMT";
  o.lmtPrice = 101.5;
  o.tif = "GTC";
  o.account = "DU42";
  // The first id handed out is the seeded next valid id, 17.
  int32_t id = client->next_order_id();
  EXPECT_EQ(id, 17);
  ASSERT_TRUE(client->place_order(id, Contract::stock("MSFT"), o));
  // One placement yields exactly two non-notice updates: the OpenOrder first, then its
  // OrderStatus.
  auto placed = collect(*updates, 2);
  ASSERT_EQ(placed.size(), 2u);
  const auto& open = std::get<OpenOrder>(placed[0]);
  EXPECT_EQ(open.orderId, 17);
  EXPECT_EQ(open.contract.symbol, "MSFT");
  // The client sends conId 0 for a plain stock contract, as the request layout in
  // tws_requests_test shows. The non-zero conId is therefore filled in by the demo gateway.
  EXPECT_EQ(open.contract.conId, 272093);
  EXPECT_EQ(open.order.action, "BUY");
  EXPECT_EQ(open.order.totalQuantity, 5);
  EXPECT_EQ(open.order.orderType, "LMT");
  EXPECT_EQ(open.order.lmtPrice, 101.5);
  EXPECT_EQ(open.order.tif, "GTC");
  EXPECT_EQ(open.order.account, "DU42");
  EXPECT_EQ(open.orderState.status, "Submitted");
  // A working order carries no commission yet.
  EXPECT_FALSE(open.orderState.commission);
  EXPECT_EQ(std::get<OrderStatus>(placed[1]).remaining, 5);

  // The open-orders reply carries the working order; the subscription hears it as well.
  auto reply = client->request_all_open_orders();
  ASSERT_TRUE(reply);
  std::vector<int32_t> ids;
  // recv returns empty once the reply is complete. Only OpenOrder items are collected; other items
  // in the reply are skipped.
  while (auto item = reply->recv()) {
    if (auto* oo = std::get_if<OpenOrder>(&*item)) ids.push_back(oo->orderId);
  }
  EXPECT_EQ(ids, std::vector<int32_t>{17});
  // The same open-orders reply is also delivered to the order-update subscription as another
  // OpenOrder plus OrderStatus pair.
  auto heard = collect(*updates, 2, std::chrono::seconds(2));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(std::get<OpenOrder>(heard[0]).orderId, 17);

  auto cancel = client->cancel_order(17);
  ASSERT_TRUE(cancel);
  bool cancelled = false;
  // Intermediate statuses may come before "Cancelled", so the loop reads until it sees that status
  // or the stream ends.
  while (auto r = cancel->recv()) {
    if (auto* s = std::get_if<OrderStatus>(&*r); s && s->status == "Cancelled") {
      cancelled = true;
      break;
    }
  }
  EXPECT_TRUE(cancelled);
  // Cancelling an id the gateway does not know yields one notice with code 10147, and then the
  // stream ends, which the second recv checks.
  auto unknown = client->cancel_order(99);
  ASSERT_TRUE(unknown);
  auto rejection = unknown->recv();
  ASSERT_TRUE(rejection);
  EXPECT_EQ(std::get<TwsNotice>(*rejection).code, 10147);
  EXPECT_FALSE(unknown->recv());

  auto symbols = client->matching_symbols("AAP");
  ASSERT_TRUE(symbols);
  ASSERT_EQ(symbols->size(), 1u);
  EXPECT_EQ((*symbols)[0].contract.conId, 265598);
  EXPECT_EQ((*symbols)[0].contract.description, "APPLE INC");

  auto details = client->contract_details(Contract::stock("IBM"));
  ASSERT_TRUE(details);
  ASSERT_EQ(details->size(), 1u);
  const auto& d = (*details)[0];
  EXPECT_EQ(d.contract.conId, 8314);
  EXPECT_EQ(d.contract.primaryExchange, "NYSE");
  EXPECT_EQ(d.longName, "INTL BUSINESS MACHINES CORP");
  EXPECT_EQ(d.minTick, 0.01);
  EXPECT_EQ(d.tradingHours,
            (std::vector<std::string>{"20250425:0400-20250425:2000", "20250426:CLOSED"}));
  EXPECT_EQ(d.stockType, "COMMON");
  // An unknown symbol makes contract_details fail, and the gateway's error code 200 is carried in
  // the error text.
  auto missing = client->contract_details(Contract::stock("ZZZZ"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("200"), std::string::npos);
}

TEST(TwsDemoGateway, ProgramPrintsItsAddressAndServesAClient) {
  int out[2];
  // The child's stdout goes into this pipe so the parent can read the ready line naming the
  // address the program listens on.
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child runs the fake_tws program. If execl fails, _exit(127) ends the child at once, so it
  // never goes on into the parent's test code.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(KV_BINARY_DIR "/fake_tws", "fake_tws", "--account", "DU777", "--next-id", "40",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has already closed the write end. If the child dies before printing, fgets then
  // sees end of file and fails instead of blocking.
  FILE* lines = ::fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, lines));
  std::string ready = line;
  const std::string prefix = "fake_tws ready on ";
  // rfind with position 0 is a starts-with test: it returns 0 only if the line begins with the
  // prefix.
  ASSERT_EQ(ready.rfind(prefix, 0), 0u) << ready;
  std::string address = ready.substr(prefix.size());
  // The trailing newline from fgets is removed so that the remainder is just the address.
  address.erase(address.find_last_not_of("\n") + 1);

  {
    // The client lives in its own scope so the connection is closed before the program is sent
    // SIGTERM.
    auto client = TwsClient::connect(address, 3, testing::short_limits());
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ((*client)->managed_accounts().value(), std::vector<std::string>{"DU777"});
    EXPECT_EQ((*client)->next_order_id(), 40);
    auto positions = (*client)->request_positions();
    ASSERT_TRUE(positions);
    auto row = positions->recv();
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<PositionRow>(*row).account, "DU777");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WIFEXITED with status 0 requires the program to handle SIGTERM and exit normally, rather than
  // being killed by the signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(lines);
}

}  // namespace
}  // namespace kv::tws
