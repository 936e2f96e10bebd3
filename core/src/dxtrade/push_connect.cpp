/*
 * Builds the push-channel address and upgrade headers from an HTTP base URL, opens the socket
 * through PushSocket, and reads frames into a BrokerState until a deadline passes. Each text frame
 * is decoded, and its messages go one by one through apply_ws_message, which merges the current
 * account's order lists and moves other accounts' orders into a side map. The first frame carrying
 * an account list switches the loop from the main deadline to a shorter tail counted from that
 * frame.
 */
#include "dxtrade/push_connect.hpp"

#include <algorithm>
#include <iterator>

#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

bool has_accounts(const DecodedFrame& frame) {
  for (const auto& m : frame.messages)
    if (std::holds_alternative<WsMessage::Accounts>(m.value)) return true;
  return false;
}

}  // namespace

std::string push_base(std::string_view base_url) {
  return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
}

std::string push_url(std::string_view base_url) {
  return push_base(base_url) +
         "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
         "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
         "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
         "&sessionState=dx-new&guest-mode=false";
}

std::string push_host(std::string_view base_url) {
  std::string_view rest = base_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  return std::string(rest.substr(0, rest.find('/')));
}

HeaderPairs push_upgrade_headers(std::string_view base_url, const std::string& cookie) {
  return {{"Host", push_host(base_url)},     {"Cookie", cookie},
          {"Origin", std::string(base_url)}, {"Connection", "Upgrade"},
          {"Upgrade", "websocket"},          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", ""}};  // filled by the handshake: 16 fresh random bytes, Base64
}

// Events are applied in order, except that the orders matching the current account are held back
// and applied once after the loop. An Accounts event earlier in the same message is therefore
// already in the state when later Orders events are matched.
void apply_ws_message(BrokerState& state, WsMessage message, OrdersByAccount* others) {
  std::vector<BrokerEvent> events = dxtrade_messages_to_events(std::move(message));
  // Each Orders event replaces the state's list: the current account's orders of one message,
  // split between those naming it and those naming none, go in as one list.
  BrokerEvent::Orders* shown = nullptr;
  for (auto& event : events) {
    auto* orders = event.get_if<BrokerEvent::Orders>();
    if (auto* accounts = event.get_if<BrokerEvent::Accounts>(); accounts && others) {
      // The account list drops what was held for the accounts it does not make current, and the
      // list of an account it no longer makes current.
      const std::string current = accounts->current ? accounts->current->id : std::string();
      for (auto& [account, held] : state.buffered_orders)
        if (account != current) others->insert_or_assign(account, held);
      if (auto old = state.current_account_id(); old && *old != current && !state.orders.empty())
        others->insert_or_assign(*old, state.orders);
    }
    if (!orders || !state.current_account) {
      state.apply(std::move(event));
      continue;
    }
    if (!state.account_matches(orders->account_id)) {  // another account's: not shown
      if (others) others->insert_or_assign(orders->account_id, std::move(orders->orders));
      continue;
    }
    // The first matching list becomes the carrier and later matching lists are appended to it:
    // lists of 2 and 3 orders are applied as one list of 5.
    if (!shown) {
      shown = orders;
      continue;
    }
    std::ranges::move(orders->orders, std::back_inserter(shown->orders));
  }
  if (shown) state.apply(std::move(*shown));
}

Result<PushConnection> dxtrade_ws_connect(std::string_view base_url, const std::string& cookie,
                                          const SnapshotTimings& timings) {
  PushConnectRequest req;
  req.url = push_url(base_url);
  req.headers = push_upgrade_headers(base_url, cookie);
  for (const auto& [name, value] : req.headers)
    if (auto bad = check_header_value(name, value))
      return std::unexpected(CoreError::WebSocket("Failed to build WS request: " + *bad));
  auto socket = PushSocket::connect(req);
  if (!socket) return std::unexpected(CoreError::WebSocket(socket.error()));

  PushConnection out;
  out.socket = std::move(*socket);
  out.socket->set_read_timeout(timings.read_timeout);
  out.phase_start = Clock::now();
  const auto main_deadline = out.phase_start + timings.main_deadline;
  std::optional<Clock::time_point> tail_deadline;

  for (;;) {
    auto now = Clock::now();
    // Deadlines are checked only between reads, and a read can wait up to read_timeout for data.
    // The phase may therefore overrun its deadline by about one read time-out.
    if (tail_deadline ? now > *tail_deadline : now > main_deadline) break;
    PushRead r = out.socket->read();
    if (r.kind == PushRead::Kind::TimedOut || r.kind == PushRead::Kind::Binary ||
        r.kind == PushRead::Kind::Ping || r.kind == PushRead::Kind::Pong)
      continue;
    if (r.kind != PushRead::Kind::Text) break;  // close frame or read failure
    DecodedFrame frame = decode_ws_frame(r.data);
    if (frame.tracking_id && (!tail_deadline || out.tracking_id.empty()))
      out.tracking_id = *frame.tracking_id;
    // This is checked before the messages are moved out, and only in the main phase, so later
    // account lists never push the tail further. Accounts arriving at 11 s with a 3 s tail end
    // reading at 14 s, past a 12 s main deadline.
    bool accounts = !tail_deadline && has_accounts(frame);
    for (auto& m : frame.messages) apply_ws_message(out.state, std::move(m), &out.other_orders);
    if (accounts) tail_deadline = Clock::now() + timings.tail;
  }
  out.state.status = "Connected";
  return out;
}

}  // namespace kv
