/*
 * Shared fixture for the BrokerState tests: small builders that fill in only the fields a step
 * needs, a capture of everything written to descriptor 2, and one fixed event sequence whose
 * effects `run` checks through a callback. `run` must start from a freshly constructed
 * BrokerState, because each check assumes the state left by the steps before it. `kDebugLines` is
 * the exact standard error that one such `run` produces with debugging on, and its lines follow
 * the order of the events in `run`. The quiet test expects the same run to write nothing at all.
 */
#pragma once
// One event sequence that walks every BrokerState rule, the "[state]" lines it writes while
// debugging, and a helper that captures standard error. Shared by the state tests with and
// without KVTRADER_DEBUG.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/state.hpp"
#include "temp_dir.hpp"

namespace kv::state_sequence {

// Everything `body` writes to file descriptor 2.
inline std::string capture_stderr(const std::function<void()>& body) {
  // Pushes out anything already buffered in stderr first, so it goes to the real descriptor and
  // not into the capture.
  std::fflush(stderr);
  // Read back through the descriptor alone: the name goes at once, whatever `body` does.
  std::string path = (test::temp_root() / "kv-stderr-XXXXXX").string();
  // mkstemp rewrites the trailing XXXXXX in `path` in place, which is why the buffer has to be
  // writable, and opens the file it names.
  const int file = mkstemp(path.data());
  unlink(path.c_str());
  // Keeps a copy of the real descriptor 2 so it can be put back once `body` has returned.
  const int saved = dup(2);
  dup2(file, 2);
  body();
  // A second flush makes sure everything `body` left in stderr's buffer reaches the file before
  // descriptor 2 is restored.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  // Writing through descriptor 2 moved the file offset it shares with `file` to the end, so the
  // file is rewound before reading.
  lseek(file, 0, SEEK_SET);
  char buf[4096];
  // Reads until end of file (0) or an error (-1), appending only the bytes each call actually
  // returned.
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(file);
  return out;
}

inline Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

inline Position position(std::optional<std::string> instrument_id,
                         std::optional<std::string> symbol = std::nullopt) {
  Position p;
  // Only a position built with an instrument id gets a key, so `position(std::nullopt)` has
  // nothing for the symbol fill to look up.
  if (instrument_id) p.positionKey = PositionKey{instrument_id, std::nullopt};
  p.symbol = std::move(symbol);
  return p;
}

inline Order order(std::string id) {
  Order o;
  o.orderId = std::move(id);
  return o;
}

inline Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  return i;
}

inline AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

inline ShortLocateRequest locate(std::string id, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  // The symbol is always "S", and the SHORT_LOCATE_UPDATE lines in kDebugLines depend on that.
  r.symbol = "S";
  r.status = status;
  return r;
}

inline Quote quote(std::string symbol) {
  Quote q;
  q.symbol = std::move(symbol);
  return q;
}

// Applies the whole sequence to `state`, checking the state at the interesting steps with
// `check(condition, what)`.
inline void run(BrokerState& state, const std::function<void(bool, const char*)>& check) {
  using E = BrokerEvent;
  // The extra field makes the first INSTRUMENT line print additionalFields as Some.
  Instrument aapl = instrument("4711", "AAPL");
  aapl.additionalFields = TextMap{{"k", "v"}};
  // Instrument "9" has no symbol, so a position keyed "9" later stays without one.
  state.apply(E::Instruments{{aapl, instrument("9", std::nullopt)}});

  // No current account yet: tagged lists are buffered, untagged ones taken at once.
  state.apply(E::Positions{"A1", {position("4711")}});
  // Buffering B2 as well shows that buffers are kept per account tag, which is why two are
  // expected below.
  state.apply(E::Positions{"B2", {position("4711")}});
  state.apply(E::Orders{"A1", {order("a1-old")}});
  state.apply(E::Orders{"A1", {order("a1")}});  // replaces the earlier buffer
  // An empty tag belongs to no account and is applied at once, even before any account is known.
  state.apply(E::Orders{"", {order("untagged")}});
  check(state.orders.size() == 1 && state.orders[0].orderId == "untagged", "untagged orders");
  check(state.positions.empty() && state.buffered_positions.size() == 2, "positions buffered");

  // With no current account every id matches, so B2's metrics are shown and its line reads
  // matches=true.
  state.apply(E::AccountMetrics{metrics_with_equity(1000.5), "B2"});
  check(state.metrics && state.metrics->equity == 1000.5, "metrics shown without account");

  // Making A1 current applies A1's buffers and discards B2's, since the check below expects both
  // buffers to be empty.
  state.apply(E::Accounts{{account("A1"), account("B2")}, account("A1")});
  check(state.current_account_id() == "A1", "current A1");
  check(!state.metrics.has_value(), "no cached metrics for A1");
  // The buffered position keyed "4711" gets the symbol "AAPL" from the instrument loaded at the
  // first step.
  check(state.positions.size() == 1 && state.positions[0].symbol == "AAPL",
        "buffered positions applied with symbol filled");
  check(state.orders.size() == 1 && state.orders[0].orderId == "a1", "buffered orders applied");
  check(state.buffered_positions.empty() && state.buffered_orders.empty(), "buffers emptied");

  // Other accounts' lists are dropped, not buffered; their metrics only cached.
  state.apply(E::Orders{"B2", {order("b2")}});
  state.apply(E::Positions{"B2", {}});
  check(state.orders.size() == 1 && state.positions.size() == 1, "B2 lists dropped");
  check(state.buffered_orders.empty() && state.buffered_positions.empty(), "not buffered");
  // B2's metrics now only update the cache, because B2 is not the current account.
  state.apply(E::AccountMetrics{metrics_with_equity(5), "B2"});
  check(!state.metrics.has_value() && state.metrics_cache.at("B2").equity == 5.0,
        "B2 metrics cached only");
  AccountMetrics untagged;
  untagged.openPl = -2.5;
  state.apply(E::AccountMetrics{untagged, ""});
  check(state.metrics && state.metrics->openPl == -2.5, "untagged metrics shown");
  check(state.metrics_cache.count("") == 0, "untagged metrics not cached");

  // Each update sets only the fields it carries and leaves the others as they were. The values in
  // `far` exercise the 1e-5 and 1e16 number forms in the debug lines.
  Quote bid = quote("AAPL");
  bid.bid = 1.5;
  Quote ask = quote("AAPL");
  ask.ask = 2.0;
  ask.markPrice = 1.75;
  ask.time = 77;
  Quote far = quote("X");
  far.bid = 0.00001;
  far.last = 1e16;
  state.apply(E::PriceUpdate{bid});
  state.apply(E::PriceUpdate{ask});
  state.apply(E::PriceUpdate{far});
  const Quote& merged = state.quotes.at("AAPL");
  check(merged.bid == 1.5 && merged.ask == 2.0 && merged.markPrice == 1.75 && merged.time == 77 &&
            !merged.last && merged.symbol == "AAPL",
        "quote fields merged");

  // Z9 is not in the accounts list, so it writes two lines and changes nothing.
  state.apply(E::AccountSwitched{"Z9"});
  check(state.current_account_id() == "A1" && state.metrics && state.positions.size() == 1,
        "unknown account ignored");
  // Switching to the account that is already current still reloads metrics from the cache. A1 has
  // none cached, so the untagged metrics shown earlier disappear, while the lists stay.
  state.apply(E::AccountSwitched{"A1"});
  check(!state.metrics && state.positions.size() == 1 && state.orders.size() == 1,
        "same account: metrics from cache (none), lists kept");
  state.apply(E::AccountSwitched{"B2"});
  check(state.current_account_id() == "B2" && state.metrics && state.metrics->equity == 5.0,
        "switched with cached metrics");
  check(state.positions.empty() && state.orders.empty(), "lists emptied on switch");

  // This covers three cases: an instrument with no symbol, a symbol that is already set, and no
  // key at all. Only keyed positions whose instrument has a symbol could be filled.
  state.apply(
      E::Positions{"B2", {position("9"), position("4711", "KEEP"), position(std::nullopt)}});
  check(state.positions.size() == 3 && !state.positions[0].symbol &&
            state.positions[1].symbol == "KEEP" && !state.positions[2].symbol,
        "symbol fill leaves present symbols and symbol-less instruments alone");

  // Both "10" and "9" lack a symbol, so "10" takes the slot of "9" and the count stays at two.
  state.apply(E::Instruments{{instrument("10", std::nullopt)}});
  check(state.instruments.size() == 2 && state.instruments[1].id == "10",
        "instrument without symbol replaced in place");

  // The quote inside "D\"2" shows up escaped in the destinations line.
  state.apply(E::ShortLocateDestinations{{"D1", "D\"2"}});
  state.apply(E::ShortLocateUpdate{locate("r1", ShortLocateStatus::Quoted)});
  state.apply(E::ShortLocateUpdate{locate("r2", ShortLocateStatus::Pending)});
  // A second update for r1 replaces its entry at index 0 instead of appending a third.
  state.apply(E::ShortLocateUpdate{locate("r1", ShortLocateStatus::Accepted)});
  check(state.short_locate_requests.size() == 2 && state.short_locate_requests[0].id == "r1" &&
            state.short_locate_requests[0].status == ShortLocateStatus::Accepted,
        "short locate replaced in place");
  check(state.short_locate_destinations.size() == 2, "destinations");

  state.apply(E::DefaultRoutes{{{"B2", {{"STOCK", "SMART"}}}}});
  check(state.default_routes.at("B2").at("STOCK") == "SMART", "default routes");

  // In this sequence a Heartbeat writes no line, just as the Positions and Orders events write
  // none of their own.
  state.apply(E::Heartbeat{});

  // Same current account again: lists and metrics stay.
  state.apply(E::Accounts{{account("A1"), account("B2")}, account("B2")});
  check(state.metrics && state.positions.size() == 3, "same current account keeps data");

  // No current account: everything tied to the account goes, buffering starts again.
  state.apply(E::Accounts{{}, std::nullopt});
  check(
      !state.current_account && !state.metrics && state.positions.empty() && state.accounts.empty(),
      "current account cleared");
  state.apply(E::Orders{"A1", {order("later")}});
  check(state.buffered_orders.count("A1") == 1 && state.orders.empty(), "buffering again");
}

// These lines must match exactly. Any change to the text of a rule's line, or to the events in
// `run`, has to be made here too. Note that the "—" is a non-ASCII character in the literal.
inline const char* const kDebugLines =
    "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"k\": \"v\"})\n"
    "[state] INSTRUMENT sym=None additionalFields=None\n"
    "[state] ACCOUNT_METRICS accountId=\"B2\" current=None matches=true\n"
    "[state] Metrics values: equity=Some(1000.5) bp=None openPl=None dayRpl=None\n"
    "[state] ACCOUNTS: old_current=None new_current=Some(\"A1\") available=2\n"
    "[state] Account changed — metrics_cached=false\n"
    "[state] Applying 1 buffered positions for account A1\n"
    "[state] Applying 1 buffered orders for account A1\n"
    "[state] ACCOUNT_METRICS accountId=\"B2\" current=Some(\"A1\") matches=false\n"
    "[state] ACCOUNT_METRICS accountId=\"\" current=Some(\"A1\") matches=true\n"
    "[state] Metrics values: equity=None bp=None openPl=Some(-2.5) dayRpl=None\n"
    "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=None\n"
    "[state] PRICE_UPDATE symbol=AAPL bid=None ask=Some(2.0) last=None\n"
    "[state] PRICE_UPDATE symbol=X bid=Some(1e-5) ask=None last=Some(1e16)\n"
    "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=Z9\n"
    "[state] ACCOUNT_SWITCHED: account Z9 not found in accounts list\n"
    "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=A1\n"
    "[state] Switched to account A1, same=true, metrics_cached=false\n"
    "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=B2\n"
    "[state] Switched to account B2, same=false, metrics_cached=true\n"
    "[state] INSTRUMENT sym=None additionalFields=None\n"
    "[state] SHORT_LOCATE_DESTINATIONS: [\"D1\", \"D\\\"2\"]\n"
    "[state] SHORT_LOCATE_UPDATE: id=r1 symbol=S status=Quoted\n"
    "[state] SHORT_LOCATE_UPDATE: id=r2 symbol=S status=Pending\n"
    "[state] SHORT_LOCATE_UPDATE: id=r1 symbol=S status=Accepted\n"
    "[state] DEFAULT_ROUTES: {\"B2\": {\"STOCK\": \"SMART\"}}\n"
    "[state] ACCOUNTS: old_current=Some(\"B2\") new_current=Some(\"B2\") available=2\n"
    "[state] ACCOUNTS: old_current=Some(\"B2\") new_current=None available=0\n"
    "[state] Account changed — metrics_cached=false\n";

}  // namespace kv::state_sequence
