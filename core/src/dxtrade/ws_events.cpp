#include "dxtrade/ws_events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "model/debug.hpp"
#include "model/order.hpp"
#include "util/diag.hpp"
#include "util/json_writer.hpp"
#include "util/line_scrub.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void price_updates(std::vector<Quote>& quotes, std::vector<BrokerEvent>& out) {
  out.reserve(quotes.size());
  for (Quote& q : quotes) out.emplace_back(BrokerEvent::PriceUpdate{std::move(q)});
}

// One ORDERS message may carry the orders of several accounts (its envelope names none): each
// order belongs to the account its own record names, else to the envelope's, else to whatever
// account is current (the empty tag). One event per account, in the order the accounts first
// appear; a message of one account, or of none, stays one event.
void orders_by_account(WsMessage::Orders& m, std::vector<BrokerEvent>& out) {
  auto groups = orders_by_owner(std::move(m.orders), m.account_id);
  if (groups.empty()) {
    out.emplace_back(BrokerEvent::Orders{std::move(m.account_id), {}});
    return;
  }
  for (auto& [owner, orders] : groups)
    out.emplace_back(BrokerEvent::Orders{std::move(owner), std::move(orders)});
}

// A POSITIONS message whose envelope names no account is split by the account each record names,
// but only when every record names one: each event replaces an account's whole list, so a record
// naming none keeps the message one event for whatever account is current (the empty tag), as
// two events of that account would leave only the second's positions. An empty message, or one
// whose envelope names its account, stays one event.
void positions_by_account(WsMessage::Positions& m, std::vector<BrokerEvent>& out) {
  const bool every_named = std::ranges::all_of(
      m.positions, [](const Position& p) { return p.accountId && !p.accountId->empty(); });
  if (!m.account_id.empty() || m.positions.empty() || !every_named) {
    out.emplace_back(BrokerEvent::Positions{std::move(m.account_id), std::move(m.positions)});
    return;
  }
  std::vector<BrokerEvent::Positions> groups;
  for (Position& position : m.positions) {
    const std::string& owner = *position.accountId;
    auto group = std::ranges::find(groups, owner, &BrokerEvent::Positions::account_id);
    if (group == groups.end()) group = groups.insert(groups.end(), {owner, {}});
    group->positions.push_back(std::move(position));
  }
  for (BrokerEvent::Positions& group : groups) out.emplace_back(std::move(group));
}

}  // namespace

Account dxtrade_account_to_account(DxTradeAccount account) {
  Account out;
  out.id = json_value_text(account.id);
  out.accountCode = std::move(account.accountCode);
  out.cashType = std::move(account.cashType);
  out.tradeAssetTypes = std::move(account.tradeAssetTypes);
  out.currency = std::move(account.currency);
  out.paperMoney = account.paperMoney;
  return out;
}

std::vector<BrokerEvent> dxtrade_messages_to_events(WsMessage message) {
  std::vector<BrokerEvent> events;
  std::visit(
      Overloaded{
          [&](WsMessage::Accounts& m) {
            BrokerEvent::Accounts event;
            if (m.body.currentAccount)
              event.current = dxtrade_account_to_account(std::move(*m.body.currentAccount));
            event.accounts.reserve(m.body.availableAccounts.size());
            for (DxTradeAccount& a : m.body.availableAccounts)
              event.accounts.push_back(dxtrade_account_to_account(std::move(a)));
            events.emplace_back(std::move(event));
          },
          [&](WsMessage::AccountSwitched& m) {
            events.emplace_back(BrokerEvent::AccountSwitched{std::move(m.account_id)});
          },
          [&](WsMessage::AccountMetrics& m) {
            events.emplace_back(
                BrokerEvent::AccountMetrics{std::move(m.metrics), std::move(m.account_id)});
          },
          [&](WsMessage::Orders& m) { orders_by_account(m, events); },
          [&](WsMessage::Positions& m) { positions_by_account(m, events); },
          [&](WsMessage::Instruments& m) {
            events.emplace_back(BrokerEvent::Instruments{std::move(m.instruments)});
          },
          [&](WsMessage::Quotes& m) { price_updates(m.quotes, events); },
          [&](WsMessage::Trades& m) { price_updates(m.quotes, events); },
          [&](WsMessage::Summaries& m) { price_updates(m.quotes, events); },
          [&](WsMessage::ShortLocateDestinations& m) {
            events.emplace_back(BrokerEvent::ShortLocateDestinations{std::move(m.codes)});
          },
          [&](WsMessage::ShortLocateUpdate& m) {
            events.emplace_back(BrokerEvent::ShortLocateUpdate{std::move(m.request)});
          },
          [&](WsMessage::ShortLocateOrders& m) {
            events.reserve(m.requests.size());
            for (ShortLocateRequest& r : m.requests)
              events.emplace_back(BrokerEvent::ShortLocateUpdate{std::move(r)});
          },
          [&](WsMessage::DefaultRoutes& m) {
            events.emplace_back(BrokerEvent::DefaultRoutes{std::move(m.routes)});
          },
          [&](WsMessage::Unhandled& m) {
            if (!debug_enabled()) return;
            const std::string body = json_compact_text(m.body);
            diag_line(fmt::format("[ws] Unhandled message type={} body={}", m.type,
                                  scrubbed_prefix(body, 200)));
          },
      },
      message.value);
  return events;
}

}  // namespace kv
