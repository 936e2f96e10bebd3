#pragma once
// An account switch the broker was asked for and has not yet confirmed. Until the confirmation
// the screen still shows the old account while the broker already sends to the new one, so
// nothing may be sent, and what the new account reports meanwhile is kept for when it shows.

#include <chrono>
#include <string>
#include <vector>

#include "model/events.hpp"

namespace kv {

struct App;

struct PendingSwitch {
  std::string account;
  // Orders and positions of `account` that came before the confirmation, in arrival order.
  std::vector<BrokerEvent> held;
  // The broker named `account` as the current one. Needed besides the state's current account:
  // a switch back to the shown account is pending too, and the confirmation of the pick before
  // it may still come and show that other account.
  bool confirmed = false;
  // When the trader asked for it; the confirmation is overdue kSwitchConfirmLimit later.
  std::chrono::steady_clock::time_point asked_at;
  // The status line has said that the confirmation is overdue.
  bool overdue = false;
};

// How long a switch may wait for the broker's confirmation before the trader is told to reconnect.
inline constexpr std::chrono::seconds kSwitchConfirmLimit{10};

// The account `event` names as the broker's current one (a switch's confirmation, or an account
// list with a current account); none for other events.
const std::string* confirmed_account(const BrokerEvent& event);

// After the broker took a switch to `account`, asked for at `asked_at`: pending until the broker
// confirms it and the state's current account is it. Nothing is pending for the shown account
// unless another switch was; picking the awaited account again keeps what it reported and waits
// anew.
void begin_switch(App& app, std::string account, std::chrono::steady_clock::time_point asked_at);

// While a switch is pending: says "Switching to {account} — wait" (once overdue, the overdue text)
// on the status line and returns true, and the caller sends nothing. False otherwise.
bool refuse_while_switching(App& app);

// Once per turn: a pending switch still unconfirmed kSwitchConfirmLimit after it was asked for
// (at `now`) says so on the status line, once, with the way out; the sends stay refused.
void note_overdue_switch(App& app, std::chrono::steady_clock::time_point now);

// The overdue text for a switch to `account`.
std::string overdue_switch_text(const std::string& account);

// Keeps `event` when it holds orders or positions of the account being switched to (the state
// would drop them as another account's); true when kept. Notes the broker's confirmation.
bool hold_for_switch(App& app, BrokerEvent& event);

// Once confirmed and the state's current account is the awaited one: ends the pending switch, says
// "Switched to {account}" on the status line and hands back the events it kept, to be applied
// now. Empty otherwise.
std::vector<BrokerEvent> take_switched_events(App& app);

}  // namespace kv
