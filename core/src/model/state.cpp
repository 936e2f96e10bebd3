/*
 * Applies broker events to the held broker state, one event per call. Each call visits the event
 * payload and updates accounts, metrics, orders, positions, instruments, quotes, short-locate data
 * or routes. Orders and positions that arrive for a named account before any current account
 * exists are buffered per account. An Accounts event adopts the buffered lists for the account it
 * makes current and then empties both buffers. Metrics are cached per account id, so a switch can
 * restore them at once. When a line scrubber is set and debugging is on, a scrub scope is held for
 * the whole call.
 */
#include "model/state.hpp"

#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <type_traits>

#include "model/debug.hpp"
#include "model/debug_text.hpp"
#include "util/diag.hpp"
#include "util/line_scrub.hpp"

namespace kv {
namespace {

// Lines are built only while debugging, so the formatting costs nothing otherwise.
template <class MakeLine>
void state_debug(MakeLine&& make_line) {
  if (debug_enabled()) diag_line(make_line());
}

std::string opt_text(const std::optional<std::string>& v) { return debug_opt_quoted(v); }

// A position without symbol takes the symbol of the first instrument whose id equals its
// instrumentId.
void fill_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
  // Positions that already have a symbol are skipped. An instrument with a matching id but no
  // symbol assigns an empty symbol, and the search still stops there.
  for (auto& position : positions) {
    if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) continue;
    const std::string& wanted = *position.positionKey->instrumentId;
    for (const auto& instrument : instruments) {
      if (instrument.id && *instrument.id == wanted) {
        position.symbol = instrument.symbol;
        break;
      }
    }
  }
}

}  // namespace

// An empty account id and the absence of a current account both count as a match. Until an account
// is chosen, every event is applied.
bool BrokerState::account_matches(std::string_view account_id) const {
  return account_id.empty() || !current_account || current_account->id == account_id;
}

std::optional<std::string> BrokerState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

// Revisions come from one process-wide counter, so each call gets a distinct value across all
// states, starting at 1. The atomic add alone guarantees distinctness, so relaxed ordering is
// enough.
std::uint64_t BrokerState::next_orders_revision() {
  // States are built on connect threads too.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void BrokerState::apply(BrokerEvent event) {
  std::optional<DiagScrubScope> scrub_lines;
  if (line_scrubber && debug_enabled()) scrub_lines.emplace(*line_scrubber);
  // The revision is bumped before anything is applied. It is bumped even when the event is later
  // ignored, as with an unknown account or a mismatched id. A new revision therefore does not
  // prove the orders changed.
  if (event.get_if<BrokerEvent::Accounts>() || event.get_if<BrokerEvent::AccountSwitched>() ||
      event.get_if<BrokerEvent::Orders>())
    orders_revision = next_orders_revision();
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, BrokerEvent::Accounts>) {
          const auto old_id = current_account_id();
          const std::optional<std::string> new_id =
              e.current ? std::optional<std::string>(e.current->id) : std::nullopt;
          state_debug([&] {
            return fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}",
                               opt_text(old_id), opt_text(new_id), e.accounts.size());
          });
          // When the current account changes, the old account's metrics, positions and orders are
          // dropped. Metrics come back from the cache if the new account reported them earlier.
          if (old_id != new_id) {
            metrics.reset();
            if (new_id) {
              auto cached = metrics_cache.find(*new_id);
              if (cached != metrics_cache.end()) metrics = cached->second;
            }
            positions.clear();
            orders.clear();
            state_debug([&] {
              return fmt::format("[state] Account changed — metrics_cached={}",
                                 metrics.has_value());
            });
          }
          current_account = std::move(e.current);
          accounts = std::move(e.accounts);
          // Positions adopted from the buffer get symbols from the instruments known at this
          // point. For example, orders buffered for A followed by an Accounts event with current A
          // make the buffered list the orders.
          if (current_account) {
            const std::string& id = current_account->id;
            if (auto it = buffered_positions.find(id); it != buffered_positions.end()) {
              std::vector<Position> list = std::move(it->second);
              buffered_positions.erase(it);
              fill_symbols(list, instruments);
              state_debug([&] {
                return fmt::format("[state] Applying {} buffered positions for account {}",
                                   list.size(), id);
              });
              positions = std::move(list);
            }
            if (auto it = buffered_orders.find(id); it != buffered_orders.end()) {
              std::vector<Order> list = std::move(it->second);
              buffered_orders.erase(it);
              state_debug([&] {
                return fmt::format("[state] Applying {} buffered orders for account {}",
                                   list.size(), id);
              });
              orders = std::move(list);
            }
          }
          // Buffers for other accounts are discarded, not kept, so their lists must arrive again
          // after a later switch.
          buffered_positions.clear();
          buffered_orders.clear();
        } else if constexpr (std::is_same_v<E, BrokerEvent::AccountSwitched>) {
          const std::string& a = e.account_id;
          state_debug([&] {
            return fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}",
                               opt_text(current_account_id()), a);
          });
          const Account* found = nullptr;
          for (const auto& account : accounts) {
            if (account.id == a) {
              found = &account;
              break;
            }
          }
          // A switch to an id missing from the accounts list is ignored. The current account and
          // its data stay as they were.
          if (found == nullptr) {
            state_debug([&] {
              return fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                                 a);
            });
            return;
          }
          const bool same = current_account && current_account->id == a;
          current_account = *found;
          // Metrics are reset and reloaded from the cache even on a switch to the same account.
          // Positions and orders are kept in that case.
          metrics.reset();
          if (auto cached = metrics_cache.find(a); cached != metrics_cache.end())
            metrics = cached->second;
          if (!same) {
            positions.clear();
            orders.clear();
          }
          state_debug([&] {
            return fmt::format("[state] Switched to account {}, same={}, metrics_cached={}", a,
                               same, metrics.has_value());
          });
        } else if constexpr (std::is_same_v<E, BrokerEvent::AccountMetrics>) {
          const bool matches = account_matches(e.account_id);
          state_debug([&] {
            return fmt::format("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                               debug_quoted(e.account_id), opt_text(current_account_id()), matches);
          });
          // Metrics for every named account are cached, whether or not it matches. This copy is
          // taken before e.metrics is moved below. Metrics with an empty id are never cached, but
          // they still apply because an empty id matches.
          if (!e.account_id.empty()) metrics_cache.insert_or_assign(e.account_id, e.metrics);
          if (matches) {
            state_debug([&] {
              return fmt::format(
                  "[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                  debug_opt_number(e.metrics.equity), debug_opt_number(e.metrics.stockBuyingPower),
                  debug_opt_number(e.metrics.openPl), debug_opt_number(e.metrics.dayClosedPl));
            });
            metrics = std::move(e.metrics);
          }
        } else if constexpr (std::is_same_v<E, BrokerEvent::Orders>) {
          // With no current account, an order list for a named account is buffered, and a later
          // list for that account replaces it. A list without an account id is applied directly.
          if (!current_account && !e.account_id.empty()) {
            buffered_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
          } else if (account_matches(e.account_id)) {
            orders = std::move(e.orders);
          }
        } else if constexpr (std::is_same_v<E, BrokerEvent::Positions>) {
          if (!current_account && !e.account_id.empty()) {
            buffered_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
          } else if (account_matches(e.account_id)) {
            // Symbols come only from instruments known now. An Instruments event that arrives
            // later does not fill in positions already stored.
            fill_symbols(e.positions, instruments);
            positions = std::move(e.positions);
          }
        } else if constexpr (std::is_same_v<E, BrokerEvent::Instruments>) {
          for (auto& instrument : e.instruments) {
            state_debug([&] {
              return fmt::format("[state] INSTRUMENT sym={} additionalFields={}",
                                 opt_text(instrument.symbol),
                                 debug_opt_text_map(instrument.additionalFields));
            });
            bool replaced = false;
            // Instruments are matched by symbol, not by id, in a linear scan. Two instruments that
            // both lack a symbol compare equal, so one replaces the other.
            for (auto& known : instruments) {
              if (known.symbol == instrument.symbol) {
                known = std::move(instrument);
                replaced = true;
                break;
              }
            }
            if (!replaced) instruments.push_back(std::move(instrument));
          }
        } else if constexpr (std::is_same_v<E, BrokerEvent::PriceUpdate>) {
          const Quote& q = e.quote;
          state_debug([&] {
            return fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol,
                               debug_opt_number(q.bid), debug_opt_number(q.ask),
                               debug_opt_number(q.last));
          });
          // The first update for a symbol creates an empty quote holding that symbol, so merge
          // fills only the fields sent. For example, bid 10 followed by ask 11 leaves bid 10 and
          // ask 11.
          auto it = quotes.find(q.symbol);
          if (it == quotes.end()) {
            Quote fresh;
            fresh.symbol = q.symbol;
            it = quotes.emplace(q.symbol, std::move(fresh)).first;
          }
          it->second.merge(q);
        } else if constexpr (std::is_same_v<E, BrokerEvent::ShortLocateDestinations>) {
          state_debug([&] {
            return fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}",
                               debug_text_list(e.destinations));
          });
          short_locate_destinations = std::move(e.destinations);
        } else if constexpr (std::is_same_v<E, BrokerEvent::ShortLocateUpdate>) {
          ShortLocateRequest& r = e.request;
          state_debug([&] {
            return fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id,
                               r.symbol, short_locate_status_name(r.status));
          });
          // Requests are matched by id. A known request is replaced whole, status and offer
          // included, and the return skips the append.
          for (auto& known : short_locate_requests) {
            if (known.id == r.id) {
              known = std::move(r);
              return;
            }
          }
          short_locate_requests.push_back(std::move(r));
        } else if constexpr (std::is_same_v<E, BrokerEvent::DefaultRoutes>) {
          state_debug([&] {
            return fmt::format("[state] DEFAULT_ROUTES: {}", debug_nested_map(e.routes));
          });
          // Routes, like short-locate destinations, are replaced whole rather than merged.
          default_routes = std::move(e.routes);
        } else {
          // A notice is for the screen's status line, which the state does not hold.
          static_assert(std::is_same_v<E, BrokerEvent::Heartbeat> ||
                        std::is_same_v<E, BrokerEvent::Notice>);
        }
      },
      std::move(event.payload));
}

}  // namespace kv
