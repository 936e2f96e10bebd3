/*
 * Implements the recording broker and the test stream declared in the header. Each broker
 * operation appends one formatted text to the shared call log, some also keep their arguments in a
 * typed list, and then answer from the shared script: that operation's error when set, else the
 * scripted value. Because `calls` and `script` are shared pointers, a test can keep reading the
 * log and changing answers after the broker has been handed on. TestStream::start either fails
 * with its stored error or opens a channel and leaves the sender in the shared slot for the test
 * to push events through.
 */
#include "test_broker_testlib.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kv::test {
namespace {

// Absent values print as "-", so a missing argument keeps its place in the logged text.
std::string opt(const std::optional<std::string>& value) { return value.value_or("-"); }
// fmt prints the double in shortest round-trip form, e.g. 1.5 as "1.5" and 10.05 as "10.05".
std::string opt(std::optional<double> value) {
  return value ? fmt::format("{}", *value) : std::string("-");
}

// The scripted answer: the error when one is set, else `ok`.
template <class T>
Result<T> answer(const std::optional<CoreError>& error, T ok) {
  // The error wins: when it is set, `ok` is dropped even if the script also holds a value.
  if (error) return std::unexpected(*error);
  return ok;
}
// Same rule for operations that return nothing on success.
Result<void> answer(const std::optional<CoreError>& error) {
  if (error) return std::unexpected(*error);
  return {};
}

}  // namespace

Result<std::string> RecordingBroker::place_order(
    const std::string& symbol, const std::string& side, const std::string& order_type,
    double quantity, std::optional<double> limit_price, const std::string& time_in_force,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
  // Logged before answering, so a call the script makes fail still shows in the log.
  calls->log.push_back(fmt::format("place_order({}, {}, {}, {}, {}, {}, {}, {})", symbol, side,
                                   order_type, quantity, opt(limit_price), time_in_force,
                                   opt(position_effect), opt(instrument_id)));
  // Kept whole as well, so a test can compare the arguments with PlaceOrderCall's defaulted ==.
  calls->orders.push_back(PlaceOrderCall{symbol, side, order_type, quantity, limit_price,
                                         time_in_force, position_effect, instrument_id});
  return answer(script->place_error, script->reply);
}
Result<std::string> RecordingBroker::cancel_order(const std::string& account_id,
                                                  const std::string& order_id) const {
  calls->log.push_back(fmt::format("cancel_order({}, {})", account_id, order_id));
  // Shares `reply` with place_order and close_position; only the error is set per operation.
  return answer(script->cancel_error, script->reply);
}
Result<std::string> RecordingBroker::close_position(const std::string& position_code,
                                                    const std::string& symbol) const {
  calls->log.push_back(fmt::format("close_position({}, {})", position_code, symbol));
  return answer(script->close_error, script->reply);
}
Result<std::vector<SymbolMatch>> RecordingBroker::search_symbols(const std::string& query) const {
  calls->log.push_back(fmt::format("search_symbols({})", query));
  return answer(script->search_error, script->matches);
}
Result<Instrument> RecordingBroker::fetch_instrument(const std::string& symbol) const {
  calls->log.push_back(fmt::format("fetch_instrument({})", symbol));
  return answer(script->instrument_error, script->instrument);
}
Result<void> RecordingBroker::switch_account(const std::string& account_id) const {
  calls->log.push_back(fmt::format("switch_account({})", account_id));
  // Recorded even when switch_error makes the call fail.
  calls->switched.push_back(account_id);
  return answer(script->switch_error);
}
Result<void> RecordingBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
  calls->log.push_back(fmt::format("subscribe_quotes({})", fmt::join(symbols, ", ")));
  calls->subscribed.push_back(symbols);
  return answer(script->subscribe_error);
}
// The CallStart argument is ignored.
Result<std::vector<Position>> RecordingBroker::fetch_positions(CallStart) const {
  calls->log.push_back("fetch_positions()");
  return answer(script->positions_error, script->positions);
}
Result<std::vector<Order>> RecordingBroker::fetch_open_orders(CallStart) const {
  calls->log.push_back("fetch_open_orders()");
  return answer(script->open_orders_error, script->open_orders);
}
Result<void> RecordingBroker::request_order_history(std::int64_t from_ms,
                                                    std::int64_t to_ms) const {
  calls->log.push_back(fmt::format("request_order_history({}, {})", from_ms, to_ms));
  calls->history.emplace_back(from_ms, to_ms);
  return answer(script->history_error);
}
Result<void> RecordingBroker::issue_short_locate(const std::string& symbol,
                                                 std::int64_t quantity) const {
  // One error, short_locate_error, answers issue, accept and decline alike.
  calls->log.push_back(fmt::format("issue_short_locate({}, {})", symbol, quantity));
  return answer(script->short_locate_error);
}
Result<void> RecordingBroker::accept_short_locate(const std::string& short_locate_order_id) const {
  calls->log.push_back(fmt::format("accept_short_locate({})", short_locate_order_id));
  return answer(script->short_locate_error);
}
Result<void> RecordingBroker::decline_short_locate(const std::string& locate_id) const {
  calls->log.push_back(fmt::format("decline_short_locate({})", locate_id));
  return answer(script->short_locate_error);
}

TestStream::TestStream(std::optional<CoreError> failure) : failure_(std::move(failure)) {}

Result<StreamStart> TestStream::start() {
  // A failing start opens no channel, so the shared sender slot stays empty.
  if (failure_) return std::unexpected(*failure_);
  auto [tx, rx] = make_channel<BrokerEvent>();
  // Stored in the slot the test shares, which is how a test pushes events after start has run.
  sender->emplace(std::move(tx));
  return StreamStart{std::move(rx), ThreadHandle{}};
}

}  // namespace kv::test
