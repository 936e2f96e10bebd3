#include "pending_switch.hpp"

#include <fmt/format.h>

#include <utility>

#include "app.hpp"

namespace kv {
namespace {

constexpr std::size_t kMaxHeldEvents = 10000;

}  // namespace

void begin_switch(App& app, std::string account) {
  if (app.pending_switch) {
    if (app.pending_switch->account == account) return;
  } else if (app.state.current_account_id() == account) {
    return;
  }
  app.pending_switch = PendingSwitch{std::move(account), {}};
}

bool refuse_while_switching(App& app) {
  if (!app.pending_switch) return false;
  app.status_line = fmt::format("Switching to {} — wait", app.pending_switch->account);
  return true;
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
  if (!app.pending_switch || !app.pending_switch->confirmed ||
      app.state.current_account_id() != app.pending_switch->account) {
    return {};
  }
  std::vector<BrokerEvent> held = std::move(app.pending_switch->held);
  app.pending_switch.reset();
  return held;
}

}  // namespace kv
