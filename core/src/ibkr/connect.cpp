#include "ibkr/connect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ibkr/broker.hpp"
#include "ibkr/gateway_reads.hpp"
#include "ibkr/records.hpp"
#include "ibkr/stream.hpp"
#include "ibkr/text_rules.hpp"
#include "util/diag.hpp"

namespace kv {
namespace {

// Every attempt of the process presents a new client id, so a gateway that still holds an
// earlier session of ours does not refuse the next one as a duplicate.
std::atomic<std::uint32_t> connect_counter{0};

ConnectResult failed(CoreError error) { return ConnectResult::Failed{std::move(error)}; }

}  // namespace

ConnectResult ibkr_connect(const Config& config) { return ibkr_connect(config, {}); }

ConnectResult ibkr_connect(const Config& config, const IbkrConnectOptions& options) {
  const std::string address = config.broker.gateway_address.value_or("127.0.0.1:4002");
  const std::uint32_t attempt = connect_counter.fetch_add(1);
  // Wrapping sum in unsigned arithmetic: signed overflow would be undefined.
  const auto client_id = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(config.broker.client_id.value_or(2001)) + attempt);

  diag_line(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));
  auto connected = tws::TwsClient::connect(address, client_id, options.tws);
  if (!connected) {
    const std::string& text = connected.error().text;
    return failed(
        CoreError::Config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                      address, client_id, text, ibkr_connect_hint(text))));
  }
  TwsClientHandle client = std::move(*connected);
  diag_line(
      fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

  auto accounts = client->managed_accounts();
  if (!accounts) {
    return failed(CoreError::Config(
        fmt::format("Failed to get managed accounts: {}", accounts.error().text)));
  }
  if (accounts->empty()) return failed(CoreError::Config("No managed accounts returned by TWS"));

  std::string chosen = accounts->front();
  if (config.account.id &&
      std::find(accounts->begin(), accounts->end(), *config.account.id) != accounts->end()) {
    chosen = *config.account.id;
  }

  std::vector<Account> records;
  records.reserve(accounts->size());
  for (const auto& id : *accounts) records.push_back(ibkr_account_record(id));
  BrokerState state;
  state.apply(BrokerEvent::Accounts{std::move(records), ibkr_account_record(chosen)});

  if (!config.account.allow_live && state.current_account &&
      state.current_account->paperMoney == false) {
    return failed(CoreError::LiveAccountGuard(chosen, false));
  }

  // Opened ahead of the snapshot, so the order stream also hears the open orders of its reply and
  // can follow their later status changes (a cancel, a fill).
  auto order_updates = client->subscribe_order_updates();
  if (!order_updates) {
    return failed(CoreError::Config(
        fmt::format("Failed to start order update stream: {}", order_updates.error().text)));
  }

  // The snapshot takes what the gateway gives; a failed part is left out, never a failed connect.
  // Positions that could not be read are named on the status line: an empty table would say
  // the account holds nothing.
  std::string warning;
  if (auto positions = ibkr_account_positions(client, chosen); !positions) {
    warning = fmt::format("Failed to fetch positions: {}", positions.error());
  } else {
    if (positions->unreadable > 0) warning = ibkr_unreadable_positions_text(positions->unreadable);
    if (!positions->positions.empty())
      state.apply(BrokerEvent::Positions{chosen, std::move(positions->positions)});
  }
  // The reply holds the open orders of every account of the login; the snapshot shows the chosen
  // account's (an order without an account is taken for it).
  if (auto orders = ibkr_all_open_orders(client)) {
    std::erase_if(*orders,
                  [&](const Order& order) { return order_account_or(order, chosen) != chosen; });
    if (!orders->empty()) state.apply(BrokerEvent::Orders{chosen, std::move(*orders)});
  }
  if (auto metrics = ibkr_account_metrics(client, chosen)) {
    state.apply(BrokerEvent::AccountMetrics{std::move(*metrics), chosen});
  }

  // A connection lost during the snapshot leaves an order-update subscription that can give
  // nothing more: the same failure as opening it then.
  if (!client->is_connected()) {
    return failed(CoreError::Config("Failed to start order update stream: TWS connection closed"));
  }
  auto pnl_updates = client->subscribe_pnl(chosen);
  if (!pnl_updates) {
    return failed(
        CoreError::Config(fmt::format("Failed to start P&L stream: {}", pnl_updates.error().text)));
  }

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(client), chosen);
  auto stream = std::make_unique<IbkrBrokerStream>(std::move(*order_updates),
                                                   PnlSubscription{std::move(*pnl_updates), chosen},
                                                   broker, shutdown, options.poll_step);
  return ConnectResult::Connected{std::move(state), std::move(broker), std::move(stream),
                                  std::move(warning)};
}

}  // namespace kv
