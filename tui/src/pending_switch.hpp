#pragma once
// An account switch the broker was asked for and has not yet confirmed. Until the confirmation
// the screen still shows the old account while the broker already sends to the new one, so
// nothing may be sent, and what the new account reports meanwhile is kept for when it shows.

#include <string>
#include <vector>

#include "model/events.hpp"

namespace kv {

struct App;

struct PendingSwitch {
  std::string account;
  // Orders and positions of `account` that came before the confirmation, in arrival order.
  std::vector<BrokerEvent> held;
};

// After the broker took a switch to `account`: pending until the state's current account is it
// (at once when it already is).
void begin_switch(App& app, std::string account);

// While a switch is pending: says "Switching to {account} — wait" on the status line and returns
// true, and the caller sends nothing. False otherwise.
bool refuse_while_switching(App& app);

// Keeps `event` when it holds orders or positions of the account being switched to (the state
// would drop them as another account's); true when kept.
bool hold_for_switch(App& app, BrokerEvent& event);

// Once the state's current account is the awaited one: ends the pending switch and hands back
// the events it kept, to be applied now. Empty otherwise.
std::vector<BrokerEvent> take_switched_events(App& app);

}  // namespace kv
