#include "test_broker_testlib.hpp"

namespace kv::test {
namespace {

CoreError unused() { return CoreError::Config("not used by these tests"); }

}  // namespace

Result<std::string> RecordingBroker::place_order(const std::string&, const std::string&,
                                                 const std::string&, double, std::optional<double>,
                                                 const std::string&,
                                                 const std::optional<std::string>&,
                                                 const std::optional<std::string>&) const {
  return std::unexpected(unused());
}
Result<std::string> RecordingBroker::cancel_order(const std::string&, const std::string&) const {
  return std::unexpected(unused());
}
Result<std::string> RecordingBroker::close_position(const std::string&, const std::string&) const {
  return std::unexpected(unused());
}
Result<std::vector<SymbolMatch>> RecordingBroker::search_symbols(const std::string&) const {
  return std::unexpected(unused());
}
Result<Instrument> RecordingBroker::fetch_instrument(const std::string&) const {
  return std::unexpected(unused());
}
Result<void> RecordingBroker::switch_account(const std::string&) const {
  return std::unexpected(unused());
}
Result<void> RecordingBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
  calls->subscribed.push_back(symbols);
  return {};
}
Result<std::vector<Position>> RecordingBroker::fetch_positions() const { return {}; }
Result<std::vector<Order>> RecordingBroker::fetch_open_orders() const { return {}; }
Result<void> RecordingBroker::request_order_history(std::int64_t, std::int64_t) const { return {}; }
Result<void> RecordingBroker::issue_short_locate(const std::string&, std::int64_t) const {
  return std::unexpected(unused());
}
Result<void> RecordingBroker::accept_short_locate(const std::string&) const {
  return std::unexpected(unused());
}
Result<void> RecordingBroker::decline_short_locate(const std::string&) const {
  return std::unexpected(unused());
}

TestStream::TestStream(std::optional<CoreError> failure) : failure_(std::move(failure)) {}

Result<StreamStart> TestStream::start() {
  if (failure_) return std::unexpected(*failure_);
  auto [tx, rx] = make_channel<BrokerEvent>();
  sender->emplace(std::move(tx));
  return StreamStart{std::move(rx), ThreadHandle{}};
}

}  // namespace kv::test
