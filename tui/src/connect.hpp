#pragma once
// Starting a broker connection on a worker thread, and ending it on the UI thread.

#include "app.hpp"
#include "config/config.hpp"
#include "model/broker.hpp"
#include "util/channel.hpp"

namespace kv {

// Runs the configured broker's connect and sends its one result. The sender goes away on every
// way out, so a worker that dies shows up as a closed channel.
void connect_worker(Config config, Sender<ConnectResult> tx);

// Key c: marks the App connecting, shows "Connecting to {}…" and starts the worker with a copy of
// the settings.
void start_connect(App& app);

// Ends every connection, pending connect and order logger and returns the App to a fresh start.
void disconnect_and_reset(App& app);

// The broker's event channel closed by itself: everything ends as on d, except that an open
// Configuration popup stays open, and the status line says how to get back.
void connection_lost(App& app);

}  // namespace kv
