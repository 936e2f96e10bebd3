/*
 * DxTrade broker operations built on an HttpAgent. Each request carries browser-style headers made
 * from the CSRF token, the tracking id and the cookie jar. Each public operation opens a
 * DiagScrubScope over its diagnostic lines and passes its result or error through the scrubber
 * before returning it. cookies_mutex_ guards the jar and account_mutex_ guards the current account
 * id; send_switch takes them one after the other, never together. Positions and orders are not
 * fetched here, and the destructor fires the push release through disconnect.
 */
#include "dxtrade/broker.hpp"

#include <fmt/format.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/headers.hpp"
#include "dxtrade/symbol_lookup.hpp"
#include "model/debug.hpp"
#include "util/diag.hpp"
#include "util/json_writer.hpp"
#include "util/line_scrub.hpp"

namespace kv {
namespace {

// Each item is added through append_json_escaped, separated by commas; an empty list gives "[]".
std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_escaped(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// A null scrubber is replaced by a default SecretScrubber, so *scrubber_ can be used everywhere;
// the request timeout is set only when an agent is given.
DxTradeBroker::DxTradeBroker(std::string base_url, std::unique_ptr<HttpAgent> agent,
                             std::string csrf_token, std::string tracking_id, CookieJar cookies,
                             std::optional<std::string> current_account_id,
                             std::optional<std::string> default_stock_route,
                             std::shared_ptr<PushRelease> push_release,
                             std::shared_ptr<const SecretScrubber> scrubber)
    : base_url_(std::move(base_url)),
      agent_(std::move(agent)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      cookies_(std::move(cookies)),
      current_account_id_(std::move(current_account_id)),
      default_stock_route_(std::move(default_stock_route)),
      push_release_(std::move(push_release)),
      scrubber_(scrubber ? std::move(scrubber) : std::make_shared<const SecretScrubber>()) {
  if (agent_) agent_->set_request_timeout(kDxOperationTimeout);
}

// A broker let go without a disconnect leaves no push connection behind either.
DxTradeBroker::~DxTradeBroker() { disconnect(); }

// Fires the push release on every call, including the call from the destructor.
void DxTradeBroker::disconnect() const {
  if (push_release_) push_release_->fire();
}

HeaderPairs DxTradeBroker::dxtrade_request_headers() const {
  // The jar is read under its lock, because send_switch writes captured cookies into it from
  // another call.
  std::lock_guard lock(cookies_mutex_);
  return browser_request_headers({.base_url = base_url_,
                                  .csrf_token = &csrf_token_,
                                  .tracking_id = &tracking_id_,
                                  .cookie = cookie_header_value(cookies_)});
}

std::optional<std::string> DxTradeBroker::current_account_id() const {
  std::lock_guard lock(account_mutex_);
  return current_account_id_;
}

// Returns a copy taken under the lock, so the caller never shares the live jar.
CookieJar DxTradeBroker::cookies() const {
  std::lock_guard lock(cookies_mutex_);
  return cookies_;
}

// Splits one operation budget taken from a single now: the first request must finish by half the
// timeout and the second by all of it. A 10 s budget gives now+5 s and now+10 s.
DxOperationDeadlines dx_two_request_deadlines() {
  const auto now = std::chrono::steady_clock::now();
  return {now + kDxOperationTimeout / 2, now + kDxOperationTimeout};
}

HttpResult DxTradeBroker::send(std::string method, std::string url, HeaderPairs headers,
                               BodyKind kind, std::string body,
                               std::optional<std::chrono::steady_clock::time_point> deadline,
                               bool follow_redirects) const {
  HttpRequest req;
  req.follow_redirects = follow_redirects;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body_kind = kind;
  req.body = std::move(body);
  // With no deadline, only the agent's request timeout limits the call.
  req.deadline = deadline;
  return agent_->send(req);
}

// Each operation runs under the scrubber: its lines on this thread and the texts it returns.

Result<std::string> DxTradeBroker::place_order(
    const std::string& symbol, const std::string& side, const std::string& order_type,
    double quantity, std::optional<double> limit_price, const std::string& time_in_force,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
  // The scope lives until return, so lines written inside send_order are scrubbed too.
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_order(symbol, side, order_type, quantity, limit_price,
                                            time_in_force, position_effect, instrument_id));
}

Result<std::string> DxTradeBroker::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_cancel(account_id, order_id));
}

Result<std::string> DxTradeBroker::close_position(const std::string& position_code,
                                                  const std::string& symbol) const {
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_close(position_code, symbol));
}

Result<void> DxTradeBroker::switch_account(const std::string& account_id) const {
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_switch(account_id));
}

Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbols(const std::string& query) const {
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_search(query));
}

Result<Instrument> DxTradeBroker::fetch_instrument(const std::string& symbol) const {
  const DiagScrubScope lines(*scrubber_);
  return scrubber_->scrub_result(send_instrument_fetch(symbol));
}

Result<void> DxTradeBroker::send_switch(const std::string& account_id) const {
  {
    // The cookie lock is held for the whole request, so header building elsewhere cannot read a
    // jar half updated by its Set-Cookie headers.
    std::lock_guard lock(cookies_mutex_);
    auto sent = switch_account_request(*agent_, base_url_, csrf_token_, account_id, cookies_);
    if (!sent) return sent;
  }
  // Runs whenever the request got any reply, even a refused status, since switch_account_request
  // reports a status as success.
  std::lock_guard lock(account_mutex_);
  current_account_id_ = account_id;
  return {};
}

// Records the account as current without sending any request.
void DxTradeBroker::account_shown(const std::string& account_id) const {
  std::lock_guard lock(account_mutex_);
  current_account_id_ = account_id;
}

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
  const DiagScrubScope lines(*scrubber_);
  const bool debug = debug_enabled();
  const std::string list = json_string_array(symbols);

  std::string url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
  std::string body = "{\"instruments\":" + list + "}";
  if (debug) diag_line(fmt::format("[instruments] PUT {} body={}", url, body));
  // Both deadlines are fixed before the first PUT, so time the first one spends reduces what the
  // second has left.
  const DxOperationDeadlines deadlines = dx_two_request_deadlines();
  // Failures of either PUT are only logged when debug is on; the method returns success
  // regardless.
  auto first = send("PUT", url, dxtrade_request_headers(), BodyKind::Text, body, deadlines.first);
  if (debug) {
    if (first)
      diag_line(fmt::format("[instruments] subscribe response: {}",
                            scrubbed_prefix(reply_text_or_empty(*first), 500)));
    else
      diag_line(fmt::format("[instruments] subscribe failed: {}", first.error().text()));
  }

  url = base_url_ + "/api/marketdata";
  body = "{\"symbolsToAdd\":" + list + ",\"symbolsToRemove\":[]}";
  if (debug) diag_line(fmt::format("[quotes] PUT {} body={}", url, body));
  auto second = send("PUT", url, dxtrade_request_headers(), BodyKind::Text, body, deadlines.whole);
  if (debug) {
    if (second)
      diag_line(fmt::format("[quotes] marketdata subscribe response: {}",
                            scrubbed_prefix(reply_text_or_empty(*second), 500)));
    else
      diag_line(fmt::format("[quotes] marketdata subscribe failed: {}", second.error().text()));
  }
  return {};
}

// Positions and orders of this side arrive only through the push channel.
Result<std::vector<Position>> DxTradeBroker::fetch_positions(CallStart) const { return {}; }
Result<std::vector<Order>> DxTradeBroker::fetch_open_orders(CallStart) const { return {}; }

Result<void> DxTradeBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) const {
  const DiagScrubScope lines(*scrubber_);
  const bool debug = debug_enabled();
  std::string url =
      fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
  if (debug) diag_line(fmt::format("[orders] POST {}", url));
  // No deadline is passed, and a failure is only logged; the result is always success.
  auto reply = send("POST", url, dxtrade_request_headers(), BodyKind::Text, "");
  if (debug) {
    if (reply)
      diag_line("[orders] historyToOrders request accepted");
    else
      diag_line(fmt::format("[orders] historyToOrders failed: {}", reply.error().text()));
  }
  return {};
}

Result<void> DxTradeBroker::issue_short_locate(const std::string& symbol,
                                               std::int64_t quantity) const {
  const DiagScrubScope lines(*scrubber_);
  const bool debug = debug_enabled();
  // When no account is known yet, accountId is sent empty.
  std::string url = fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}",
                                base_url_, percent_encode(current_account_id().value_or("")),
                                percent_encode(symbol), quantity);
  if (debug) diag_line(fmt::format("[sls] POST {}", url));
  auto reply = send("POST", url, dxtrade_request_headers(), BodyKind::Text, "");
  if (!reply) {
    if (debug) diag_line(fmt::format("[sls] issue failed: {}", reply.error().text()));
    return std::unexpected(scrubber_->scrub(
        CoreError::Http(fmt::format("Short locate issue failed: {}", reply.error().text()))));
  }
  if (debug)
    diag_line(
        fmt::format("[sls] issue response: {}", scrubbed_prefix(reply_text_or_empty(*reply), 500)));
  return {};
}

Result<void> DxTradeBroker::short_locate_post(const std::string& url, std::string_view what) const {
  const DiagScrubScope lines(*scrubber_);
  const bool debug = debug_enabled();
  if (debug) diag_line(fmt::format("[sls] POST {} ({})", url, what));
  auto reply = send("POST", url, dxtrade_request_headers(), BodyKind::Text, "");
  if (reply) return {};
  if (debug) diag_line(fmt::format("[sls] {} failed: {}", what, reply.error().text()));
  // Any `what` other than "accept" is labeled "decline" in the error text.
  std::string label = what == "accept" ? "accept" : "decline";
  return std::unexpected(scrubber_->scrub(
      CoreError::Http(fmt::format("Short locate {} failed: {}", label, reply.error().text()))));
}

Result<void> DxTradeBroker::accept_short_locate(const std::string& short_locate_order_id) const {
  return short_locate_post(
      fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}", base_url_,
                  percent_encode(current_account_id().value_or("")),
                  percent_encode(short_locate_order_id)),
      "accept");
}

Result<void> DxTradeBroker::decline_short_locate(const std::string& locate_id) const {
  return short_locate_post(
      fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base_url_,
                  percent_encode(current_account_id().value_or("")), percent_encode(locate_id)),
      "decline");
}

Result<std::vector<SymbolMatch>> DxTradeBroker::send_search(const std::string& query) const {
  auto reply = send("GET", fmt::format("{}/api/suggest?text={}", base_url_, percent_encode(query)),
                    dxtrade_request_headers());
  // A failed request gives CoreError::Http, while an unreadable body gives CoreError::Io; parsing
  // is left to symbol_matches_from_json_text.
  if (!reply) return std::unexpected(http_core_error(reply.error()));
  auto text = reply->text();
  if (!text) return std::unexpected(CoreError::Io("Failed to read JSON: " + text.error()));
  return symbol_matches_from_json_text(*text);
}

Result<Instrument> DxTradeBroker::send_instrument_fetch(const std::string& symbol) const {
  // Besides the encoded symbol, the query always carries timezoneOffset=-300 and
  // withExDividends=true.
  auto reply = send("GET",
                    fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300"
                                "&withExDividends=true",
                                base_url_, percent_encode(symbol)),
                    dxtrade_request_headers());
  if (!reply) return std::unexpected(http_core_error(reply.error()));
  auto text = reply->text();
  if (!text) return std::unexpected(CoreError::Io("Failed to read JSON: " + text.error()));
  auto instrument = instrument_from_json_text(*text);
  // A parse failure is returned as CoreError::Io, prefixed the same way as a read failure.
  if (!instrument)
    return std::unexpected(CoreError::Io("Failed to read JSON: " + instrument.error().message));
  return instrument;
}

}  // namespace kv
