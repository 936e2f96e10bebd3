/*
 * A thin handle over the shared detail::Core, which owns the socket, the reader thread and the
 * routing of replies. Each request method first registers a channel sender with the core. That
 * sender is keyed by request id, by a positions or open-orders claim, or by a token. The method
 * then sends the request. If the send fails, it undoes the registration before returning the
 * error. Streaming requests return a TwsStream that holds the receiver, a deadline and a release
 * action. One-shot queries read from such a stream themselves and then drop it.
 */
#include "ibkr/tws/tws_client.hpp"

#include <fmt/format.h>

#include "ibkr/tws/core.hpp"
#include "ibkr/tws/handshake.hpp"
#include "ibkr/tws/requests.hpp"

namespace kv::tws {
namespace {

using detail::Core;
using Clock = std::chrono::steady_clock;

// Runs a release action only while the core still exists; the stream never keeps it alive.
template <class F>
std::function<void()> on_core(const std::shared_ptr<Core>& core, F action) {
  // The lambda holds only a weak_ptr. A stream that outlives the client therefore does nothing on
  // release once the core is gone, instead of keeping the socket open.
  return [weak = std::weak_ptr<Core>(core), action = std::move(action)]() {
    if (auto strong = weak.lock()) action(*strong);
  };
}

// A limit of none falls back to settings().request_timeout. For example, a 5 s limit gives a
// deadline 5 s after this call.
Clock::time_point deadline_of(const Core& core, Limit limit) {
  return Clock::now() + limit.value_or(core.settings().request_timeout);
}

}  // namespace

TwsResult<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address,
                                                         int32_t client_id,
                                                         const TwsSettings& settings) {
  // Bytes the handshake read past its own messages are handed to the reader thread. Without this,
  // replies that arrived together with the handshake would be lost.
  auto session = detail::open_session(address, client_id, settings);
  if (!session) return std::unexpected(session.error());
  std::string leftover = std::move(session->leftover);
  auto core = std::make_shared<Core>(std::move(*session), client_id, settings);
  if (auto started = core->start_reader(std::move(leftover)); !started) {
    return std::unexpected(started.error());
  }
  // The constructor is private, so make_shared cannot reach it and the handle is built with new.
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(core)));
}

TwsClient::TwsClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The core outlives this handle while streams still reference it. release() is what closes the
// connection and ends their waits.
TwsClient::~TwsClient() { core_->release(); }

int TwsClient::server_version() const { return core_->server_version(); }
const std::string& TwsClient::connection_time() const { return core_->connection_time(); }
int32_t TwsClient::client_id() const { return core_->client_id(); }
bool TwsClient::is_connected() const { return core_->connected(); }
const TwsSettings& TwsClient::settings() const { return core_->settings(); }

TwsResult<std::vector<std::string>> TwsClient::managed_accounts() {
  return core_->request_accounts(deadline_of(*core_, std::nullopt));
}

TwsResult<TwsStream<AccountSummaryItem>> TwsClient::subscribe_account_summary(
    std::string_view group, const std::vector<std::string>& tags) {
  int32_t req_id = core_->next_request_id();
  auto [tx, rx] = make_channel<StreamEnvelope<AccountSummaryItem>>();
  if (auto ok = core_->add_request(req_id, std::move(tx)); !ok) return std::unexpected(ok.error());
  // If the send fails, the route is removed, so no channel stays registered for a request the
  // gateway never saw.
  if (auto ok = core_->send(requests::req_account_summary(req_id, group, tags)); !ok) {
    core_->remove_request(req_id);
    return std::unexpected(ok.error());
  }
  return TwsStream<AccountSummaryItem>(
      std::move(rx), deadline_of(*core_, std::nullopt), on_core(core_, [req_id](Core& core) {
        core.remove_request(req_id);
        if (core.connected()) (void)core.send(requests::cancel_account_summary(req_id));
      }));
}

TwsResult<TwsStream<PositionsItem>> TwsClient::request_positions(Limit limit) {
  // Waiting for an earlier caller counts against this request's own limit.
  const auto deadline = deadline_of(*core_, limit);
  auto [tx, rx] = make_channel<StreamEnvelope<PositionsItem>>();
  // Blocks while another caller holds the positions claim, for no longer than the deadline
  // computed above.
  if (auto ok = core_->claim_positions(std::move(tx), deadline); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = core_->send(requests::req_positions()); !ok) {
    core_->release_positions();
    return std::unexpected(ok.error());
  }
  // Cancelling before releasing the claim stops further rows from the old request. Otherwise they
  // could land on the next claimant's channel.
  return TwsStream<PositionsItem>(std::move(rx), deadline, on_core(core_, [](Core& core) {
                                    // Cancel first, so the next request's rows start clean.
                                    if (core.connected()) {
                                      (void)core.send(requests::cancel_positions());
                                    }
                                    core.release_positions();
                                  }));
}

TwsResult<TwsStream<PnlUpdate>> TwsClient::subscribe_pnl(std::string_view account) {
  int32_t req_id = core_->next_request_id();
  auto [tx, rx] = make_channel<StreamEnvelope<PnlUpdate>>();
  if (auto ok = core_->add_request(req_id, std::move(tx)); !ok) return std::unexpected(ok.error());
  if (auto ok = core_->send(requests::req_pnl(req_id, account)); !ok) {
    core_->remove_request(req_id);
    return std::unexpected(ok.error());
  }
  // There is no deadline: P&L updates flow until the stream is released.
  return TwsStream<PnlUpdate>(std::move(rx), std::nullopt, on_core(core_, [req_id](Core& core) {
                                core.remove_request(req_id);
                                if (core.connected()) (void)core.send(requests::cancel_pnl(req_id));
                              }));
}

TwsResult<TwsStream<OrderUpdate>> TwsClient::subscribe_order_updates() {
  auto [tx, rx] = make_channel<StreamEnvelope<OrderUpdate>>();
  // The token identifies this subscriber, so releasing it removes only this channel.
  auto token = core_->add_order_updates(std::move(tx));
  if (!token) return std::unexpected(token.error());
  return TwsStream<OrderUpdate>(
      std::move(rx), std::nullopt,
      on_core(core_, [token = *token](Core& core) { core.remove_order_updates(token); }));
}

TwsResult<TwsStream<OpenOrdersItem>> TwsClient::request_all_open_orders(Limit limit) {
  const auto deadline = deadline_of(*core_, limit);
  auto [tx, rx] = make_channel<StreamEnvelope<OpenOrdersItem>>();
  if (auto ok = core_->claim_open_orders(std::move(tx), deadline); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = core_->send(requests::req_all_open_orders()); !ok) {
    core_->release_open_orders();
    return std::unexpected(ok.error());
  }
  // Releasing sends no cancel message; it only frees the open-orders claim for the next caller.
  return TwsStream<OpenOrdersItem>(std::move(rx), deadline,
                                   on_core(core_, [](Core& core) { core.release_open_orders(); }));
}

int32_t TwsClient::next_order_id() { return core_->next_order_id(); }

TwsResult<void> TwsClient::place_order(int32_t order_id, const Contract& contract,
                                       const Order& order) {
  return core_->send(requests::place_order(order_id, contract, order));
}

TwsResult<TwsStream<CancelReply>> TwsClient::cancel_order(int32_t order_id) {
  auto [tx, rx] = make_channel<StreamEnvelope<CancelReply>>();
  auto token = core_->add_cancel(order_id, std::move(tx));
  if (!token) return std::unexpected(token.error());
  if (auto ok = core_->send(requests::cancel_order(order_id)); !ok) {
    core_->remove_cancel(*token);
    return std::unexpected(ok.error());
  }
  // A cancel uses its own cancel_timeout rather than the request timeout or a caller-given limit.
  return TwsStream<CancelReply>(
      std::move(rx), Clock::now() + core_->settings().cancel_timeout,
      on_core(core_, [token = *token](Core& core) { core.remove_cancel(token); }));
}

TwsResult<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern,
                                                                        Limit limit) {
  int32_t req_id = core_->next_request_id();
  auto [tx, rx] = make_channel<StreamEnvelope<messages::SymbolSamples>>();
  if (auto ok = core_->add_request(req_id, std::move(tx)); !ok) return std::unexpected(ok.error());
  if (auto ok = core_->send(requests::req_matching_symbols(req_id, pattern)); !ok) {
    core_->remove_request(req_id);
    return std::unexpected(ok.error());
  }
  TwsStream<messages::SymbolSamples> stream(
      std::move(rx), deadline_of(*core_, limit),
      on_core(core_, [req_id](Core& core) { core.remove_request(req_id); }));
  // Only the first reply is taken. The stream is destroyed on return, which removes the request
  // route.
  if (auto reply = stream.recv()) return std::move(reply->descriptions);
  // A connection that ended before any reply leaves nothing to report but an empty list.
  if (!core_->connected()) return std::vector<ContractDescription>{};
  // With the connection still up, a missing reply means the deadline passed or a notice ended the
  // stream. The stream's reason is preferred over the generic text.
  return std::unexpected(stream.end_reason().value_or(TwsError{"no reply from TWS"}));
}

TwsResult<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract,
                                                                    Limit limit) {
  int32_t req_id = core_->next_request_id();
  auto [tx, rx] = make_channel<StreamEnvelope<detail::ContractItem>>();
  if (auto ok = core_->add_request(req_id, std::move(tx)); !ok) return std::unexpected(ok.error());
  if (auto ok = core_->send(requests::req_contract_data(req_id, contract)); !ok) {
    core_->remove_request(req_id);
    return std::unexpected(ok.error());
  }
  TwsStream<detail::ContractItem> stream(
      std::move(rx), deadline_of(*core_, limit),
      on_core(core_, [req_id](Core& core) { core.remove_request(req_id); }));
  std::vector<ContractDetails> out;
  // Entries are collected until the end marker. A recv() that returns nothing before that marker
  // means the stream ended early, and the partial list is discarded.
  while (auto item = stream.recv()) {
    if (std::holds_alternative<detail::ContractDataEnd>(*item)) return out;
    out.push_back(std::get<ContractDetails>(std::move(*item)));
  }
  return std::unexpected(stream.end_reason().value_or(
      TwsError{"TWS connection closed before the contract details were complete"}));
}

}  // namespace kv::tws
