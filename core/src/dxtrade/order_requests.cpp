// DxTradeBroker's order operations: place (pre-check, then the order), cancel, close position.

#include <fmt/format.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/order_body.hpp"
#include "util/diag.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace {

// A successful reply's body as text, or the failure as CoreError.
Result<std::string> reply_result(HttpResult reply) {
  if (!reply) return std::unexpected(http_core_error(reply.error()));
  auto text = reply->text();
  if (!text) return std::unexpected(CoreError::Io(text.error()));
  return std::move(*text);
}

}  // namespace

Result<std::string> DxTradeBroker::place_order(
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
  auto precheck = send("POST", precheck_url, headers, BodyKind::Text, body, deadlines.first);
  if (precheck)
    diag_line(fmt::format("[order] pre-check response: {}",
                          utf8_prefix(reply_text_or_empty(*precheck), 500)));
  else
    diag_line(fmt::format("[order] pre-check failed (continuing): {}", precheck.error().text()));

  const std::string order_url = base_url_ + "/api/orders/single";
  diag_line(fmt::format("[order] POST {} (order)", order_url));
  return reply_result(send("POST", order_url, headers, BodyKind::Text, body, deadlines.whole));
}

Result<std::string> DxTradeBroker::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
  std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                percent_encode(account_id), percent_encode(order_id));
  return reply_result(send("DELETE", url, dxtrade_request_headers()));
}

Result<std::string> DxTradeBroker::close_position(const std::string& position_code,
                                                  const std::string& symbol) const {
  auto account = current_account_id();
  std::string request_id = order_request_id(uuid_text(random_uuid_v4()));
  std::string body = close_position_body(account, position_code, symbol, request_id);
  return reply_result(send("POST", base_url_ + "/api/positions/close", dxtrade_request_headers(),
                           BodyKind::Json, body));
}

}  // namespace kv
