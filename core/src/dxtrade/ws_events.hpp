#pragma once
// Decoded push messages to broker events.

#include <vector>

#include "dxtrade/ws_message.hpp"
#include "model/account.hpp"
#include "model/events.hpp"

namespace kv {

// The events one message stands for, in order: none, one, or one per listed quote or request.
// Consumes the message; never fails. An unhandled message gives no event (and a "[ws]" line while
// debugging).
std::vector<BrokerEvent> dxtrade_messages_to_events(WsMessage message);

Account dxtrade_account_to_account(DxTradeAccount account);

}  // namespace kv
