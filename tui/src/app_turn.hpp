#pragma once
// The non-terminal steps of one turn of the main loop, in the order run_app calls them.

#include "app.hpp"

namespace kv {

// Takes the pending connect's result, if one has arrived, without waiting.
void poll_connect_result(App& app);

// Hands the orders of a connect's snapshot to the order log, each under its own account (one
// naming none under the snapshot's current account), as a later update would be; then the lists
// the snapshot held for the login's other accounts, each under the account it was reported for.
void log_snapshot_orders(const OrderLogSender& tx, const BrokerState& state,
                         const OrdersByAccount& other_accounts);

// Starts a new "order-logger" thread with a new channel; the previous sender is released, which
// ends the previous logger once it has written what was queued.
void start_order_logger(App& app);

// Applies every waiting broker event (order batches also go to the order log), then merges the
// state's orders into the order table when they or the current account may have changed. A held
// event channel whose senders are all gone means the connection ended by itself: it is lost
// (connection_lost).
void drain_events(App& app);

// Keeps each selection on the row it stands on while that row is listed, else inside its list
// after an update shortened it.
void clamp_selections(App& app);

// The symbol of the focused table's selected row becomes the active symbol; a change subscribes
// to its quotes.
void sync_active_symbol(App& app);

// Steps 1 to 5 of a turn: everything before drawing; also tells of an account switch whose
// confirmation is overdue (note_overdue_switch).
void run_turn_updates(App& app);

}  // namespace kv
