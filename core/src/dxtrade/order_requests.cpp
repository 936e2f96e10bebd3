// DxTradeBroker's order operations as sent and answered: place (pre-check, then the order),
// cancel, close position. The broker scrubs what they return (broker.cpp).

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "dxtrade/auth.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/order_body.hpp"
#include "util/diag.hpp"
#include "util/line_scrub.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

// A successful reply's body as text, or the failure as CoreError.
Result<std::string> reply_result(const HttpResult& reply) {
  if (!reply) return std::unexpected(http_core_error(reply.error()));
  auto text = reply->text();
  if (!text) return std::unexpected(CoreError::Io(text.error()));
  return std::move(*text);
}

// How much of a page is quoted when it comes back instead of an order.
constexpr std::size_t kQuotedReplyChars = 60;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// A web page (a login page, a redirect's landing page) answers no order, whatever its status.
bool is_web_page(const HttpReply& reply, std::string_view text) {
  for (std::string value : reply.header_values("content-type")) {
    std::ranges::transform(value, value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value.find("text/html") != std::string::npos) return true;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  const auto first = std::ranges::find_if_not(text, is_blank);
  return first != text.end() && *first == '<';
}

// The reply's first characters, its blank runs (line breaks included) as one blank each; "…"
// when there is more.
std::string quoted_reply(std::string_view text) {
  std::string flat;
  bool more = false;
  for (char c : text) {
    if (flat.size() > 4 * kQuotedReplyChars) {  // bytes enough for the characters quoted
      more = true;
      break;
    }
    if (!is_blank(c))
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  if (!flat.empty() && flat.back() == ' ') flat.pop_back();
  const std::string_view quoted = utf8_prefix(flat, kQuotedReplyChars);
  more = more || quoted.size() < flat.size();
  return fmt::format("{}{}", quoted, more ? "…" : "");
}

std::string unexpected_reply_text(std::string_view text) {
  return "Unexpected reply: " + quoted_reply(text);
}

// What the trader reads after a request the server may have acted on, by what it asked.
constexpr std::string_view kOrderMayHaveActed =
    " — the order may have been placed; check the orders table before sending again";
constexpr std::string_view kCloseMayHaveActed =
    " — the position may have been closed; check the positions table before closing again";

// A request that went out and got no answer that says whether the server acted on it: no reply in
// time, a connection that ended before a readable reply, a server error or a gateway's (502, 504)
// that may come after the request was booked, or a success too big to read. Sending it again could
// act twice, so the error says so (`warning`) after a short cause. None for a readable answer, or a
// refusal (below 500), which the caller reports as it is. `sent`: when the request started.
std::optional<CoreError> outcome_unknown(const HttpResult& reply,
                                         std::chrono::steady_clock::time_point sent,
                                         const SecretScrubber& scrubber, std::string_view warning) {
  std::string cause;
  if (reply) {
    if (!reply->body_too_big) return std::nullopt;
    cause = fmt::format("Reply too big (over {} bytes)", kMaxReplyBodyBytes);
  } else if (const HttpError& failed = reply.error(); failed.unanswered) {
    if (failed.closed) {
      cause = fmt::format("Connection closed {}",
                          failed.cut ? "before the whole reply" : "without a reply");
    } else {
      const auto waited =
          std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - sent);
      cause = fmt::format("No reply within {} s", std::max<std::int64_t>(waited.count(), 1));
    }
  } else if (failed.reply && failed.reply->status >= 500 && failed.reply->status < 600) {
    cause = fmt::format("HTTP {} from {}", failed.reply->status, failed.reply->url);
    // Scrubbed whole before it is cut, so that no cut-off part of a secret stays unrecognised.
    // The screen quotes the start; the whole reply goes to the diagnostic line.
    if (auto body = failed.reply->text(); body && !body->empty()) {
      const std::string scrubbed = scrubber.scrub(*body);
      diag_line(fmt::format("{}: {}", cause, scrubbed));
      cause += ": " + quoted_reply(scrubbed);
    }
  } else {
    return std::nullopt;
  }
  return CoreError::Http(cause + std::string(warning));
}

}  // namespace

Result<std::string> DxTradeBroker::send_order(
    const std::string& symbol, const std::string& side, const std::string& order_type,
    double quantity, std::optional<double> limit_price, const std::string& time_in_force,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
  OrderBodyArgs args;
  args.account_id = current_account_id().value_or("");
  args.request_id = order_request_id(tracking_id_);
  args.symbol = symbol;
  args.side = side;
  args.order_type = order_type;
  args.quantity = quantity;
  args.limit_price = limit_price;
  args.time_in_force = time_in_force;
  args.position_effect = position_effect;
  args.instrument_id = instrument_id;
  args.route = default_stock_route_;
  const std::string body = order_body_json(args);
  const HeaderPairs headers = dxtrade_request_headers();
  diag_line(fmt::format("[order] payload: {}", body));

  const std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
  diag_line(fmt::format("[order] POST {} (pre-check)", precheck_url));
  const DxOperationDeadlines deadlines = dx_two_request_deadlines();
  auto precheck = send("POST", precheck_url, headers, BodyKind::Text, body, deadlines.first, false);
  if (precheck)
    diag_line(fmt::format("[order] pre-check response: {}",
                          scrubbed_prefix(reply_text_or_empty(*precheck), 500)));
  else
    diag_line(fmt::format("[order] pre-check failed (continuing): {}", precheck.error().text()));

  const std::string order_url = base_url_ + "/api/orders/single";
  diag_line(fmt::format("[order] POST {} (order)", order_url));
  const auto order_sent = std::chrono::steady_clock::now();
  HttpResult reply = send("POST", order_url, headers, BodyKind::Text, body, deadlines.whole, false);
  if (auto unknown = outcome_unknown(reply, order_sent, *scrubber_, kOrderMayHaveActed))
    return std::unexpected(std::move(*unknown));
  Result<std::string> text = reply_result(reply);
  if (text && is_web_page(*reply, *text))
    return std::unexpected(CoreError::Http(unexpected_reply_text(scrubber_->scrub(*text))));
  return text;
}

Result<std::string> DxTradeBroker::send_cancel(const std::string& account_id,
                                               const std::string& order_id) const {
  std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                percent_encode(account_id), percent_encode(order_id));
  return reply_result(
      send("DELETE", url, dxtrade_request_headers(), BodyKind::None, {}, std::nullopt, false));
}

Result<std::string> DxTradeBroker::send_close(const std::string& position_code,
                                              const std::string& symbol) const {
  auto account = current_account_id();
  std::string request_id = order_request_id(uuid_text(random_uuid_v4()));
  std::string body = close_position_body(account, position_code, symbol, request_id);
  const auto sent = std::chrono::steady_clock::now();
  HttpResult reply = send("POST", base_url_ + "/api/positions/close", dxtrade_request_headers(),
                          BodyKind::Json, body, std::nullopt, false);
  if (auto unknown = outcome_unknown(reply, sent, *scrubber_, kCloseMayHaveActed))
    return std::unexpected(std::move(*unknown));
  return reply_result(reply);
}

}  // namespace kv
