/*
 * Reads orders and their legs from broker JSON, writes an order back as compact JSON by hand, and
 * groups orders by the account they name. Reading goes from order_list_from_json through
 * read_record_list to order_from_json and the order table. The table's legs entry reaches the leg
 * table through read_legs. Writing uses put_key to place commas and keys, and one put overload per
 * optional member type.
 */
#include "model/order.hpp"

#include <algorithm>
#include <array>

#include "model/lenient.hpp"
#include "model/record_field.hpp"
#include "util/json_writer.hpp"

namespace kv {
namespace {

// Adapts read_list_field to the field-reader shape the order table needs, passing
// order_leg_from_json as the reader for each element.
Result<void> read_legs(const nlohmann::json& v, std::optional<std::vector<OrderLeg>>& out) {
  return read_list_field<OrderLeg>(v, out, order_leg_from_json);
}

const auto& leg_schema() {
  static const RecordSchema schema{
      "struct OrderLeg", std::array{
                             KV_FIELD(OrderLeg, instrument, read_text_field),
                             KV_FIELD(OrderLeg, positionEffect, read_text_field),
                             KV_FIELD(OrderLeg, price, read_lenient_number_field),
                             KV_FIELD(OrderLeg, legRatio, read_lenient_number_field),
                             KV_FIELD(OrderLeg, quantity, read_lenient_number_field),
                             KV_FIELD(OrderLeg, filledQuantity, read_lenient_number_field),
                             KV_FIELD(OrderLeg, remainingQuantity, read_lenient_number_field),
                             KV_FIELD(OrderLeg, averagePrice, read_lenient_number_field),
                         }};
  return schema;
}

// version, legCount and the three time fields use the 64-bit integer reader. instruments is kept
// as raw JSON. legs recurses into the leg table.
const auto& order_schema() {
  static const RecordSchema schema{
      "struct Order", std::array{
                          KV_FIELD(Order, account, read_text_field),
                          KV_FIELD(Order, orderId, read_lenient_id_field),
                          KV_FIELD(Order, orderCode, read_text_field),
                          KV_FIELD(Order, version, read_i64_field),
                          KV_FIELD(Order, clientOrderId, read_text_field),
                          KV_FIELD(Order, actionCode, read_text_field),
                          KV_FIELD(Order, legCount, read_i64_field),
                          KV_FIELD(Order, type, read_text_field),
                          KV_FIELD(Order, instrument, read_text_field),
                          KV_FIELD(Order, status, read_text_field),
                          KV_FIELD(Order, finalStatus, read_bool_field),
                          KV_FIELD(Order, side, read_text_field),
                          KV_FIELD(Order, tif, read_text_field),
                          KV_FIELD(Order, legs, read_legs),
                          KV_FIELD(Order, issueTime, read_text_field),
                          KV_FIELD(Order, transactionTime, read_text_field),
                          KV_FIELD(Order, orderChainId, read_lenient_id_field),
                          KV_FIELD(Order, quantity, read_lenient_number_field),
                          KV_FIELD(Order, limitPrice, read_lenient_number_field),
                          KV_FIELD(Order, averagePrice, read_lenient_number_field),
                          KV_FIELD(Order, filledQuantity, read_lenient_number_field),
                          KV_FIELD(Order, remainingQuantity, read_lenient_number_field),
                          KV_FIELD(Order, timeInForce, read_text_field),
                          KV_FIELD(Order, instruments, read_raw_field),
                          KV_FIELD(Order, createdTime, read_i64_field),
                          KV_FIELD(Order, modifiedTime, read_i64_field),
                          KV_FIELD(Order, lastFillTime, read_i64_field),
                      }};
  return schema;
}

// ---- writing ----

void put_key(std::string& out, bool& first, std::string_view key) {
  // `first` starts true for each object. The first key skips the comma and clears the flag, so no
  // object gets a leading or doubled comma. For example, keys a then b give "a": then ,"b":.
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out += key;  // our own keys: plain ASCII, nothing to escape
  out += "\":";
}

// Values go through the escaping writer, unlike the fixed keys that put_key writes.
void put(std::string& out, const std::optional<std::string>& v) {
  if (v)
    append_json_escaped(out, *v);
  else
    out += "null";
}

void put(std::string& out, const std::optional<std::int64_t>& v) {
  if (v)
    out += std::to_string(*v);
  else
    out += "null";
}

void put(std::string& out, const std::optional<double>& v) {
  if (v)
    append_json_float(out, *v);  // non-finite values come out as null
  else
    out += "null";
}

void put(std::string& out, const std::optional<bool>& v) {
  if (v)
    out += *v ? "true" : "false";
  else
    out += "null";
}

// The leg object keeps its own `first` flag and writes keys in OrderLeg's declared order. The keys
// are literals, so renaming a member means renaming its key here too.
void put_leg(std::string& out, const OrderLeg& leg) {
  bool first = true;
  out.push_back('{');
  put_key(out, first, "instrument");
  put(out, leg.instrument);
  put_key(out, first, "positionEffect");
  put(out, leg.positionEffect);
  put_key(out, first, "price");
  put(out, leg.price);
  put_key(out, first, "legRatio");
  put(out, leg.legRatio);
  put_key(out, first, "quantity");
  put(out, leg.quantity);
  put_key(out, first, "filledQuantity");
  put(out, leg.filledQuantity);
  put_key(out, first, "remainingQuantity");
  put(out, leg.remainingQuantity);
  put_key(out, first, "averagePrice");
  put(out, leg.averagePrice);
  out.push_back('}');
}

// An absent list is written as null, while a present but empty one is written as []. Two legs give
// [{...},{...}].
void put(std::string& out, const std::optional<std::vector<OrderLeg>>& legs) {
  if (!legs) {
    out += "null";
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < legs->size(); ++i) {
    if (i > 0) out.push_back(',');
    put_leg(out, (*legs)[i]);
  }
  out.push_back(']');
}

}  // namespace

// Both readers return the schema's result as it is. read_legs calls this leg reader once per
// element.
Result<OrderLeg> order_leg_from_json(const nlohmann::json& value) {
  return leg_schema().read(value);
}

Result<Order> order_from_json(const nlohmann::json& value) { return order_schema().read(value); }

Result<std::vector<Order>> order_list_from_json(const nlohmann::json& array) {
  return read_record_list<Order>(array, order_from_json);
}

// reserve(512) only saves early reallocations; the string still grows as needed. KV_PUT stringizes
// the member name, so each JSON key equals the C++ member name and keys come out in the order of
// these lines.
std::string order_to_json(const Order& o) {
  std::string out;
  out.reserve(512);
  bool first = true;
  out.push_back('{');
#define KV_PUT(member)          \
  put_key(out, first, #member); \
  put(out, o.member)
  KV_PUT(account);
  KV_PUT(orderId);
  KV_PUT(orderCode);
  KV_PUT(version);
  KV_PUT(clientOrderId);
  KV_PUT(actionCode);
  KV_PUT(legCount);
  KV_PUT(type);
  KV_PUT(instrument);
  KV_PUT(status);
  KV_PUT(finalStatus);
  KV_PUT(side);
  KV_PUT(tif);
  KV_PUT(legs);
  KV_PUT(issueTime);
  KV_PUT(transactionTime);
  KV_PUT(orderChainId);
  KV_PUT(quantity);
  KV_PUT(limitPrice);
  KV_PUT(averagePrice);
  KV_PUT(filledQuantity);
  KV_PUT(remainingQuantity);
  KV_PUT(timeInForce);
#undef KV_PUT
  out.push_back('}');
  return out;
}

// Returns a reference into `order` or to `fallback`, not a copy, so the caller must keep both
// alive while using the result.
const std::string& order_account_or(const Order& order, const std::string& fallback) {
  return order.account && !order.account->empty() ? *order.account : fallback;
}

// `orders` is taken by value so each order can be moved into its group. Groups are found by a
// linear search on the account name. For example, accounts A, B, A and none, with fallback F, give
// (A,[1st,3rd]), (B,[2nd]), (F,[4th]).
std::vector<std::pair<std::string, std::vector<Order>>> orders_by_owner(
    std::vector<Order> orders, const std::string& fallback) {
  std::vector<std::pair<std::string, std::vector<Order>>> groups;
  for (Order& order : orders) {
    const std::string& owner = order_account_or(order, fallback);
    auto group = std::ranges::find(groups, owner, &decltype(groups)::value_type::first);
    // The new pair copies owner's text now. owner may refer into order.account, and the next step
    // moves `order` out.
    if (group == groups.end()) group = groups.insert(groups.end(), {owner, {}});
    group->second.push_back(std::move(order));
  }
  return groups;
}

}  // namespace kv
