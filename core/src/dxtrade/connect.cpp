/*
 * Logs in to the web server the way its browser page does and hands back a ready broker, a push
 * stream and the first account state. dxtrade_connect runs a fixed order: refuse clear-text http
 * off this machine, load the credentials into one scrubber shared by broker and reader, fetch the
 * landing page for cookies and the CSRF token, post the login, open the push channel, switch to
 * the target account (reopening the channel when the account changes), check the live-account
 * guard, then settle the default stock route. One cookie jar gathers the Set-Cookie lines of each
 * step, and each later request builds its Cookie header from it at that moment, so the steps
 * cannot be reordered.
 */
#include "dxtrade/connect.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <optional>
#include <thread>

#include "config/credentials.hpp"
#include "config/secret_scrubber.hpp"
#include "dxtrade/agent_cookies.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/headers.hpp"
#include "model/debug.hpp"
#include "util/diag.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"
#include "util/line_scrub.hpp"

namespace kv {
namespace {

ConnectResult failed(CoreError e) { return ConnectResult::Failed{std::move(e)}; }

// 127.0.0.0/8, ::1 or localhost, judged from the text alone: no name is looked up.
bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The login would cross the network in clear text: plain http only for this machine.
std::optional<CoreError> clear_text_refusal(const std::string& base_url) {
  auto url = split_url(base_url);
  // Only a parsed http URL to a host that is not loopback is refused; https, and text that
  // split_url cannot parse, go on from here.
  if (!url || url->scheme != "http" || loopback_host(url->host)) return std::nullopt;
  return CoreError::Config(
      fmt::format("https is required for {}: plain http is accepted only for a loopback host "
                  "(127.0.0.1, ::1, localhost)",
                  url->host));
}

// Non-empty objects and arrays put one member per line, indented two spaces per level; empty ones
// and scalars go out compact as "{}", "[]" or 1. Example: {"a":{"b":1}} gives "a" padded by 2
// spaces and "b" by 4, with each closing brace back at its parent's pad.
void append_pretty(std::string& out, const nlohmann::json& v, int indent) {
  auto pad = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
  if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      pad(indent + 1);
      append_json_escaped(out, it.key());
      out += ": ";
      append_pretty(out, it.value(), indent + 1);
    }
    out += '\n';
    pad(indent);
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += "[\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ",\n";
      pad(indent + 1);
      append_pretty(out, v[i], indent + 1);
    }
    out += '\n';
    pad(indent);
    out += ']';
  } else {
    append_json_compact(out, v);
  }
}

// Example: no route gives None, SMART gives Some("SMART"), and a"b gives Some("a\"b"), because
// quotes and backslashes are escaped.
std::string debug_form(const std::optional<std::string>& route) {
  if (!route) return "None";
  std::string out = "Some(\"";
  for (char c : *route) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// Two lookups, account then asset class; either one missing gives no route.
std::optional<std::string> stock_route(const BrokerState& state, const std::string& account) {
  auto acc = state.default_routes.find(account);
  if (acc == state.default_routes.end()) return std::nullopt;
  auto stock = acc->second.find("STOCK");
  if (stock == acc->second.end()) return std::nullopt;
  return stock->second;
}

// Makes sure the target account has a default stock route; never fails the connect.
std::optional<std::string> settle_stock_route(HttpAgent& agent, const std::string& base_url,
                                              const std::string& csrf, const CookieJar& jar,
                                              const BrokerState& state,
                                              const std::optional<std::string>& target) {
  const bool debug = debug_enabled();
  std::optional<std::string> route;
  // The route is read from the account the snapshot shows as current, not from the target: a
  // current account that already has a STOCK route ends the work here, even when the target
  // differs.
  if (auto current = state.current_account_id()) route = stock_route(state, *current);
  if (debug) diag_line(fmt::format("[connect] default_stock_route={}", debug_form(route)));
  if (route || !target) return route;

  // The target's own STOCK route is written when it has one, and SMART otherwise. Example: target
  // ACC1 gives the key "DEFAULT_ORDER_ROUTE_ACC1 STOCK" and the body
  // {"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"SMART"}}.
  std::string value = stock_route(state, *target).value_or("SMART");
  std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *target);
  std::string body = "{\"settings\":{";
  append_json_escaped(body, key);
  body += ':';
  append_json_escaped(body, value);
  body += "}}";
  std::string url = base_url + "/api/userSettings";
  if (debug)
    diag_line(fmt::format("[connect] Setting missing stock route: PUT {} body={}", url, body));

  HttpRequest req;
  req.method = "PUT";
  req.url = url;
  req.headers = user_settings_headers(csrf, cookie_header_value(jar));
  req.body_kind = BodyKind::Text;
  req.body = body;
  auto put = agent.send(req);
  // Any reply the agent does not turn into an error counts; the agent turns a status of 400 or
  // more into an error, and the reply body is only logged.
  if (put) {
    if (debug)
      diag_line(fmt::format("[connect] userSettings response: {}",
                            scrubbed_prefix(reply_text_or_empty(*put), 200)));
    return value;
  }
  if (debug)
    diag_line(fmt::format("[connect] userSettings PUT failed (will retry with POST): {}",
                          put.error().text()));
  // The same body is sent again as a POST; the headers come from the same unchanged jar.
  req.method = "POST";
  req.headers = user_settings_headers(csrf, cookie_header_value(jar));
  auto post = agent.send(req);
  if (post) {
    if (debug)
      diag_line(fmt::format("[connect] userSettings POST response: {}",
                            scrubbed_prefix(reply_text_or_empty(*post), 200)));
    return value;
  }
  // This warning is written even with debugging off, and no route is returned, so the broker gets
  // none while the connect still succeeds.
  diag_line(fmt::format(
      "[connect] WARNING: Could not set default stock route: {}. Orders may be rejected.",
      post.error().text()));
  diag_line("[connect] Set the default STOCK route to SMART in the Brannock web UI to fix this.");
  return std::nullopt;
}

}  // namespace

// The password comes first. Example: username u with password p"q gives
// {"password":"p\"q","username":"u"}.
std::string login_body(const std::string& username, const std::string& password) {
  std::string out = "{\"password\":";
  append_json_escaped(out, password);
  out += ",\"username\":";
  append_json_escaped(out, username);
  out += '}';
  return out;
}

std::string pretty_json(const nlohmann::json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

ConnectResult dxtrade_connect(const Config& config, const DxConnectOptions& options) {
  std::string base_url = config.broker.base_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  const std::optional<std::string> configured_account = config.account.id;
  const bool allow_live = config.account.allow_live;
  // The refusal comes before the credentials are read, so a refused URL never loads the password.
  if (auto refused = clear_text_refusal(base_url)) return failed(std::move(*refused));

  // The login body holds the password: built once, kept in wiping storage, never printed.
  SecretString login_payload;
  // A server may echo the login request in any reply: the password is hidden in the errors the
  // connect returns and in the lines it writes, and after it by the broker and the push reader,
  // which share this one copy.
  std::shared_ptr<const SecretScrubber> shared_scrubber;
  {
    // The credentials live only in this block; after it, the password remains only in
    // login_payload and the shared scrubber.
    auto credentials = load_credentials();
    if (!credentials) return failed(std::move(credentials.error()));
    login_payload =
        SecretString(login_body(credentials->username.str(), credentials->password.str()));
    shared_scrubber = std::make_shared<const SecretScrubber>(credentials->password.str());
  }
  const SecretScrubber& scrubber = *shared_scrubber;
  const DiagScrubScope scrub_lines(scrubber);
  // Every failure returned from here on passes the scrubber; the two earlier returns carry nothing
  // the server sent.
  auto fail = [&scrubber](CoreError e) { return failed(scrubber.scrub(std::move(e))); };
  // Built after the credentials: a connect that cannot log in never starts the TLS library on
  // this worker thread.
  auto agent = std::make_unique<HttpAgent>();

  CookieJar jar;

  // Landing page: cookies and the CSRF token.
  HttpRequest landing;
  landing.url = base_url;
  landing.headers = landing_page_headers();
  auto page = agent->send(landing);
  // The landing cookies are captured only from a successful reply, and the CSRF token is taken
  // from the page text.
  if (!page) return fail(http_core_error(page.error()));
  capture_set_cookies(jar, page->headers);
  auto page_text = page->text();
  if (!page_text) return fail(CoreError::Io(page_text.error()));
  const std::string csrf = extract_csrf_token(*page_text);

  HttpRequest login;
  login.method = "POST";
  login.url = base_url + "/api/auth/login";
  // No CSRF token or tracking id rows: the login carries only the landing page's cookies.
  login.headers =
      browser_request_headers({.base_url = base_url, .cookie = cookie_header_value(jar)});
  login.body_kind = BodyKind::Text;
  login.body = login_payload.str();
  auto login_reply = agent->send(login);
  // Both copies of the password are wiped right after the send, before the reply is checked, so
  // neither outlives the login whatever its outcome.
  wipe_secret(login.body);
  login_payload = SecretString();
  if (!login_reply) return fail(http_core_error(login_reply.error()));
  capture_set_cookies(jar, login_reply->headers);
  auto login_text = login_reply->text();
  if (!login_text) return fail(CoreError::Io("Failed to read JSON: " + login_text.error()));
  auto login_json = parse_json(*login_text);
  if (!login_json) return fail(CoreError::Io("Failed to read JSON: " + login_json.error().message));
  const nlohmann::json* ok = nullptr;
  if (login_json->is_object())
    if (auto info = login_json->find("loginInfoTO"); info != login_json->end() && info->is_object())
      if (auto s = info->find("successful"); s != info->end()) ok = &*s;
  // Only a JSON boolean true at loginInfoTO.successful passes. Example:
  // {"loginInfoTO":{"successful":"true"}} fails, and the whole reply is shown indented, scrubbed
  // by fail.
  if (!ok || !ok->is_boolean() || !ok->get<bool>())
    return fail(CoreError::Login("Login failed: " + pretty_json(*login_json)));

  // The push channel opens with the cookies the login set.
  auto push = dxtrade_ws_connect(base_url, cookie_header_value(jar), options.snapshot);
  if (!push) return fail(std::move(push.error()));

  std::optional<std::string> target = configured_account;
  if (!target) target = push->state.current_account_id();
  if (target) {
    auto current = push->state.current_account_id();
    // The switch request is sent whenever a target exists, even when it is already the current
    // account; the push channel is reopened only when no account was current or a different one
    // was.
    const bool reconnect = !current || *current != *target;
    auto switched = switch_account_request(*agent, base_url, csrf, *target, jar);
    if (!switched) return fail(std::move(switched.error()));
    std::this_thread::sleep_for(options.switch_pause);
    if (reconnect) {
      // The old socket is closed before the second connect, so one push connection stays open at a
      // time.
      push->socket->close();
      auto again = dxtrade_ws_connect(base_url, cookie_header_value(jar), options.snapshot);
      if (!again) return fail(std::move(again.error()));
      // The orders only the first snapshot reported still go to the log; the second's are newer.
      OrdersByAccount seen = std::move(push->other_orders);
      for (auto& [account, held] : push->state.buffered_orders)
        seen.insert_or_assign(account, std::move(held));
      if (auto first = push->state.current_account_id(); first && !push->state.orders.empty())
        seen.insert_or_assign(*first, std::move(push->state.orders));
      for (auto& [account, latest] : again->other_orders)
        seen.insert_or_assign(account, std::move(latest));
      push = std::move(again);
      push->other_orders = std::move(seen);
    }
  }
  // The shown account's orders, and those still held without an account list, are the state's.
  if (auto shown = push->state.current_account_id()) push->other_orders.erase(*shown);
  for (const auto& [account, held] : push->state.buffered_orders) push->other_orders.erase(account);

  // With live trading off, the account must be known and its paperMoney exactly true; false or
  // absent fails, naming the account id and the value it had.
  if (!allow_live) {
    const auto& account = push->state.current_account;
    if (!account) return fail(CoreError::LiveAccountGuard("unknown", std::nullopt));
    if (account->paperMoney != std::optional<bool>(true))
      return fail(CoreError::LiveAccountGuard(account->id, account->paperMoney));
  }

  // Settled after the guard, so a refused live account never has its settings written.
  auto route = settle_stock_route(*agent, base_url, csrf, jar, push->state, target);

  // The broker starts with the configured account, or else the one current after the switch.
  std::optional<std::string> account_id = configured_account;
  if (!account_id) account_id = push->state.current_account_id();
  // The broker's disconnect ends the push connection that the stream's reader thread owns.
  auto release = std::make_shared<PushRelease>();
  auto broker = std::make_shared<DxTradeBroker>(base_url, std::move(agent), csrf, push->tracking_id,
                                                std::move(jar), account_id, std::move(route),
                                                release, shared_scrubber);
  // The same release and scrubber go to the broker and the stream, linking the broker's disconnect
  // to the stream's reader.
  auto stream = std::make_unique<DxTradeBrokerStream>(
      std::move(push->socket), options.stream_read_timeout, release, shared_scrubber);
  // The events the stream brings are applied to this state on another thread: its lines quote
  // them as the reader's do.
  push->state.line_scrubber = shared_scrubber;
  return ConnectResult::Connected{std::move(push->state), std::move(broker), std::move(stream), "",
                                  std::move(push->other_orders)};
}

}  // namespace kv
