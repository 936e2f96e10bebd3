/*
 * Tracks one awaited account switch in App::pending_switch. begin_switch opens or refreshes it,
 * refuse_while_switching blocks sends while it exists, and note_overdue_switch flags it once
 * kSwitchConfirmLimit has passed. hold_for_switch parks the new account's orders and positions,
 * and marks the switch confirmed when an AccountSwitched or Accounts event names that account.
 * take_switched_events then ends the switch and returns the parked events, but only once the state
 * also reports that account as current.
 */
#include "pending_switch.hpp"

#include <fmt/format.h>

#include <utility>

#include "app.hpp"

namespace kv {
namespace {

// Cap on the held events: at the cap the oldest is dropped before each new one is added, so the
// vector never passes 10000.
constexpr std::size_t kMaxHeldEvents = 10000;

}  // namespace

void begin_switch(App& app, std::string account, std::chrono::steady_clock::time_point asked_at) {
  if (app.pending_switch) {
    if (app.pending_switch->account == account) {
      // Asked again: the broker's confirmation is awaited from now on.
      app.pending_switch->asked_at = asked_at;
      app.pending_switch->overdue = false;
      return;
    }
  } else if (app.state.current_account_id() == account) {
    return;
  }
  // A different account replaces any earlier pending switch, and emplace resets held, confirmed
  // and overdue, so events kept for the previous target are dropped.
  app.pending_switch.emplace();
  app.pending_switch->account = std::move(account);
  app.pending_switch->asked_at = asked_at;
}

bool refuse_while_switching(App& app) {
  if (!app.pending_switch) return false;
  const PendingSwitch& pending = *app.pending_switch;
  app.status_line = pending.overdue ? overdue_switch_text(pending.account)
                                    : fmt::format("Switching to {} — wait", pending.account);
  return true;
}

std::string overdue_switch_text(const std::string& account) {
  // The advice is what a short status line keeps (must_read.cpp).
  return fmt::format("Switch to {} not confirmed in {} s — reconnect: d, then c", account,
                     kSwitchConfirmLimit.count());
}

void note_overdue_switch(App& app, std::chrono::steady_clock::time_point now) {
  if (!app.pending_switch || app.pending_switch->overdue) return;
  PendingSwitch& pending = *app.pending_switch;
  // Example: asked at t, a check at t+9 s returns here; at t+10 s or later the switch turns
  // overdue, and only once because of the flag tested above.
  if (now - pending.asked_at < kSwitchConfirmLimit) return;
  pending.overdue = true;
  app.status_line = overdue_switch_text(pending.account);
}

const std::string* confirmed_account(const BrokerEvent& event) {
  if (const auto* switched = event.get_if<BrokerEvent::AccountSwitched>())
    return &switched->account_id;
  if (const auto* accounts = event.get_if<BrokerEvent::Accounts>())
    return accounts->current ? &accounts->current->id : nullptr;
  return nullptr;
}

bool hold_for_switch(App& app, BrokerEvent& event) {
  if (!app.pending_switch) return false;
  // Confirmation events are never held; they pass on so the state can apply them, which
  // take_switched_events then waits for.
  if (event.get_if<BrokerEvent::AccountSwitched>() || event.get_if<BrokerEvent::Accounts>()) {
    const std::string* named = confirmed_account(event);
    if (named && *named == app.pending_switch->account) app.pending_switch->confirmed = true;
    return false;
  }
  const std::string* account = nullptr;
  if (const auto* orders = event.get_if<BrokerEvent::Orders>()) {
    account = &orders->account_id;
  } else if (const auto* positions = event.get_if<BrokerEvent::Positions>()) {
    account = &positions->account_id;
  }
  if (!account || *account != app.pending_switch->account) return false;
  // A confirmation that never comes must not let the kept lists grow without end; the newest
  // matter most (each replaces the state's list).
  std::vector<BrokerEvent>& held = app.pending_switch->held;
  if (held.size() >= kMaxHeldEvents) held.erase(held.begin());
  held.push_back(std::move(event));
  return true;
}

std::vector<BrokerEvent> take_switched_events(App& app) {
  // Held events are released only after the state itself shows the awaited account, so they are
  // applied where the state accepts them.
  if (!app.pending_switch || !app.pending_switch->confirmed ||
      app.state.current_account_id() != app.pending_switch->account) {
    return {};
  }
  // The vector is moved out before reset() destroys the pending switch.
  std::vector<BrokerEvent> held = std::move(app.pending_switch->held);
  // Replaces "Switching to …" and "… — wait": the keys send again.
  app.status_line = fmt::format("Switched to {}", app.pending_switch->account);
  app.pending_switch.reset();
  return held;
}

}  // namespace kv
