#pragma once
// DxTradeBroker: the Broker of the DXtrade side, and its one-shot stream starter.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/secret_scrubber.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_agent.hpp"
#include "dxtrade/push_socket.hpp"
#include "model/broker.hpp"

namespace kv {

// Every request of a broker operation ends within this, so the UI thread that waits for it never
// freezes on a server that stops answering. The connect's own requests are not bound by it.
inline constexpr std::chrono::milliseconds kDxOperationTimeout{10'000};

// An operation of two requests ends within kDxOperationTimeout as a whole: the first, which only
// informs or prepares, may take half of it, and the second has the rest.
struct DxOperationDeadlines {
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point whole;
};
DxOperationDeadlines dx_two_request_deadlines();

// Any reply may quote what was sent, the login's password included: every operation returns its
// texts (errors, and the reply bodies it hands back) through the connect's scrubber, and the lines
// it writes on its thread pass the same scrubber.
class DxTradeBroker final : public Broker {
 public:
  // `scrubber`: none hides nothing (a broker built without a login).
  DxTradeBroker(std::string base_url, std::unique_ptr<HttpAgent> agent, std::string csrf_token,
                std::string tracking_id, CookieJar cookies,
                std::optional<std::string> current_account_id,
                std::optional<std::string> default_stock_route,
                std::shared_ptr<PushRelease> push_release = nullptr,
                std::shared_ptr<const SecretScrubber> scrubber = nullptr);
  ~DxTradeBroker() override;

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
  std::string_view name() const override { return "dxtrade"; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
  Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) const override;
  Result<void> accept_short_locate(const std::string& short_locate_order_id) const override;
  Result<void> decline_short_locate(const std::string& locate_id) const override;
  // Ends the push connection of the connect: its reader closes it and ends within moments, also
  // while the server keeps it busy with keep-alives.
  void disconnect() const override;
  // Orders and closes go with the account the server confirmed, also after a switch request
  // that failed on the way back.
  void account_shown(const std::string& account_id) const override;

  // The sixteen headers of every REST operation, built under the cookie lock.
  HeaderPairs dxtrade_request_headers() const;

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
  std::optional<std::string> current_account_id() const;
  CookieJar cookies() const;

 private:
  HttpResult send(std::string method, std::string url, HeaderPairs headers,
                  BodyKind kind = BodyKind::None, std::string body = {},
                  std::optional<std::chrono::steady_clock::time_point> deadline = {},
                  bool follow_redirects = true) const;
  Result<void> short_locate_post(const std::string& url, std::string_view what) const;
  // The operations as the server answered them, before scrubbing.
  Result<std::string> send_order(const std::string& symbol, const std::string& side,
                                 const std::string& order_type, double quantity,
                                 std::optional<double> limit_price,
                                 const std::string& time_in_force,
                                 const std::optional<std::string>& position_effect,
                                 const std::optional<std::string>& instrument_id) const;
  Result<std::string> send_cancel(const std::string& account_id, const std::string& order_id) const;
  Result<std::string> send_close(const std::string& position_code, const std::string& symbol) const;
  Result<void> send_switch(const std::string& account_id) const;
  Result<std::vector<SymbolMatch>> send_search(const std::string& query) const;
  Result<Instrument> send_instrument_fetch(const std::string& symbol) const;

  std::string base_url_;
  std::unique_ptr<HttpAgent> agent_;
  std::string csrf_token_;
  std::string tracking_id_;
  mutable std::mutex cookies_mutex_;
  mutable CookieJar cookies_;
  mutable std::mutex account_mutex_;
  mutable std::optional<std::string> current_account_id_;
  std::optional<std::string> default_stock_route_;
  std::shared_ptr<PushRelease> push_release_;
  std::shared_ptr<const SecretScrubber> scrubber_;  // never null
};

class DxTradeBrokerStream final : public BrokerStream {
 public:
  // `release`, when given, ends the reader's connection once fired (the broker's disconnect).
  // `scrubber`, when given, hides the password in the lines the reader writes from the pushes.
  explicit DxTradeBrokerStream(std::unique_ptr<PushSocket> socket,
                               std::chrono::milliseconds read_timeout = std::chrono::seconds(5),
                               std::shared_ptr<PushRelease> release = nullptr,
                               std::shared_ptr<const SecretScrubber> scrubber = nullptr)
      : socket_(std::move(socket)),
        read_timeout_(read_timeout),
        release_(std::move(release)),
        scrubber_(std::move(scrubber)) {}
  // Moves the push connection to a new reader thread; fails only when no thread can be made.
  Result<StreamStart> start() override;

 private:
  std::unique_ptr<PushSocket> socket_;
  std::chrono::milliseconds read_timeout_;
  std::shared_ptr<PushRelease> release_;
  std::shared_ptr<const SecretScrubber> scrubber_;
};

// The reader thread's body: frames -> events on the channel; a heartbeat on every read time-out.
void dxtrade_reader_thread(std::unique_ptr<PushSocket> socket, Sender<BrokerEvent> events);

}  // namespace kv
