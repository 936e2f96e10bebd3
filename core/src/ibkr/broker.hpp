#pragma once
// IbkrBroker: the Broker of Interactive Brokers. Shared by the UI thread (the operations) and the
// three stream threads, so everything it changes sits behind its own locks or is atomic.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "ibkr/gateway_reads.hpp"
#include "model/broker.hpp"
#include "model/events.hpp"
#include "util/channel.hpp"

namespace kv {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrBroker final : public Broker {
 public:
  IbkrBroker(ShutdownFlag shutdown, TwsClientHandle client, std::string account_id);

  // A handle of our own on the client, so a disconnect meanwhile cannot free it under a request.
  // Fails with "IBKR client disconnected" once disconnect() emptied the slot.
  Result<TwsClientHandle> get_client() const;
  std::string account_id() const;
  // The event channel of the started stream; switch_account reports the new account on it.
  void attach_events(Sender<BrokerEvent> events) const;
  // Lets go of that channel, so it reads closed once the stream threads have ended too.
  void detach_events() const;
  // True once the gateway's connection ended by itself (not after disconnect()).
  bool connection_lost() const;
  // The order as this connection placed it, for an order id; none for ids it did not place.
  std::optional<tws::OpenOrder> placed_order(int32_t order_id) const;
  // True while a cancel of this connection's order `order_id` is asked for (from the moment the
  // request goes out until the gateway refuses it): its cancellation is then the trader's, not a
  // refusal.
  bool cancel_asked(int32_t order_id) const;
  // The status-line text of a positions reply that left rows out, so the poller can withdraw it
  // once a reply reads whole; whoever shows it records it here. take_positions_text() empties it.
  void note_positions_text(std::string text) const;
  std::string take_positions_text() const;

  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  const std::string& order_type, double quantity,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) const override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) const override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) const override;
  Result<std::vector<SymbolMatch>> search_symbols(const std::string& query) const override;
  Result<Instrument> fetch_instrument(const std::string& symbol) const override;
  Result<void> switch_account(const std::string& account_id) const override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
  Result<std::vector<Position>> fetch_positions(CallStart started) const override;
  Result<std::vector<Order>> fetch_open_orders(CallStart started) const override;
  std::string_view name() const override;
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
  Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) const override;
  Result<void> accept_short_locate(const std::string& short_locate_order_id) const override;
  Result<void> decline_short_locate(const std::string& locate_id) const override;
  void disconnect() const override;

 private:
  ShutdownFlag shutdown_;
  mutable std::mutex client_mutex_;
  mutable TwsClientHandle client_;
  mutable std::shared_mutex account_mutex_;
  mutable std::string account_id_;
  mutable std::mutex events_mutex_;
  mutable std::optional<Sender<BrokerEvent>> events_;
  // Orders placed through this connection, so a rejection from the gateway can be shown as one.
  struct Placed {
    tws::OpenOrder order;
    bool cancel_asked = false;
  };
  mutable std::mutex placed_mutex_;
  mutable std::unordered_map<int32_t, Placed> placed_;
  mutable std::mutex positions_text_mutex_;
  mutable std::string positions_text_;
};

}  // namespace kv
