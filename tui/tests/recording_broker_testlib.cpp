/*
 * ScriptedBroker answers the application's broker calls without a network. Each recorded method
 * appends its arguments, or bumps a counter, in the mutable calls record, then returns the reply
 * field the test set. The same reply comes back on every call until the test changes it. Symbol
 * search, instrument fetch and the three short-locate methods record nothing and always fail with
 * a Config error, so a test reaching them sees an error rather than a made-up answer.
 */
#include "recording_broker_testlib.hpp"

namespace kv::test {
namespace {

// One shared error for the methods that have no scripted reply.
CoreError not_scripted() { return CoreError::Config("not scripted in this test"); }

}  // namespace

Result<std::string> ScriptedBroker::place_order(
    const std::string& symbol, const std::string& side, const std::string& order_type,
    double quantity, std::optional<double> limit_price, const std::string& time_in_force,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
  // The arguments are stored in PlacedOrder's field order, so a test can compare a whole expected
  // call with one equality check.
  calls.placed.push_back(PlacedOrder{symbol, side, order_type, quantity, limit_price, time_in_force,
                                     position_effect, instrument_id});
  // Returns a copy of place_reply, so repeated orders all get the same answer.
  return place_reply;
}

Result<std::string> ScriptedBroker::cancel_order(const std::string& account_id,
                                                 const std::string& order_id) const {
  calls.cancelled.emplace_back(account_id, order_id);
  return cancel_reply;
}

Result<std::string> ScriptedBroker::close_position(const std::string& position_code,
                                                   const std::string& symbol) const {
  calls.closed.emplace_back(position_code, symbol);
  return close_reply;
}

Result<std::vector<SymbolMatch>> ScriptedBroker::search_symbols(const std::string&) const {
  return std::unexpected(not_scripted());
}

Result<Instrument> ScriptedBroker::fetch_instrument(const std::string&) const {
  return std::unexpected(not_scripted());
}

Result<void> ScriptedBroker::switch_account(const std::string& account_id) const {
  calls.switched.push_back(account_id);
  return switch_reply;
}

Result<void> ScriptedBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
  calls.subscribed.push_back(symbols);
  return subscribe_reply;
}

Result<std::vector<Position>> ScriptedBroker::fetch_positions() const {
  // fetch_positions only counts the call, since it takes no arguments.
  ++calls.position_fetches;
  return positions_reply;
}

Result<std::vector<Order>> ScriptedBroker::fetch_open_orders() const {
  ++calls.order_fetches;
  return orders_reply;
}

// History requests keep their from/to pair in call order.
Result<void> ScriptedBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) const {
  calls.history.emplace_back(from_ms, to_ms);
  return history_reply;
}

// Short locates always fail here, whatever the arguments.
Result<void> ScriptedBroker::issue_short_locate(const std::string&, std::int64_t) const {
  return std::unexpected(not_scripted());
}

Result<void> ScriptedBroker::accept_short_locate(const std::string&) const {
  return std::unexpected(not_scripted());
}

Result<void> ScriptedBroker::decline_short_locate(const std::string&) const {
  return std::unexpected(not_scripted());
}

}  // namespace kv::test
