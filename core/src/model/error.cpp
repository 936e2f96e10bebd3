/*
 * Builds CoreError values through one helper that sets the kind and the message, and renders each
 * kind to its user-visible text with a fixed prefix. HttpFailure is filled in one of two ways, a
 * status reply or a transport failure, and core_error_from_http picks its text by whether a status
 * is present. LiveAccountGuard keeps the account id in message and the flag apart, so to_string
 * can show both.
 */
#include "model/error.hpp"

#include <utility>

#include "util/json.hpp"

namespace kv {
namespace {

CoreError make(CoreError::Kind kind, std::string text) {
  CoreError e;
  e.kind = kind;
  e.message = std::move(text);
  return e;
}

}  // namespace

CoreError CoreError::Config(std::string text) { return make(Kind::Config, std::move(text)); }
CoreError CoreError::Login(std::string text) { return make(Kind::Login, std::move(text)); }
CoreError CoreError::Http(std::string text) { return make(Kind::Http, std::move(text)); }
CoreError CoreError::WebSocket(std::string text) { return make(Kind::WebSocket, std::move(text)); }
CoreError CoreError::Json(std::string text) { return make(Kind::Json, std::move(text)); }
CoreError CoreError::Io(std::string text) { return make(Kind::Io, std::move(text)); }

// The account id goes into message, and to_string reads it back as the account it names.
CoreError CoreError::LiveAccountGuard(std::string account_id, std::optional<bool> paper_money) {
  CoreError e = make(Kind::LiveAccountGuard, std::move(account_id));
  e.paper_money = paper_money;
  return e;
}

std::string CoreError::to_string() const {
  switch (kind) {
    case Kind::Config:
      return "config error: " + message;
    case Kind::Login:
      return "login failed: " + message;
    case Kind::Http:
      return "HTTP error: " + message;
    case Kind::WebSocket:
      return "WebSocket error: " + message;
    case Kind::Json:
      return "JSON error: " + message;
    case Kind::Io:
      return "IO error: " + message;
    case Kind::LiveAccountGuard: {
      // No flag gives "None", and a false flag gives "paperMoney=Some(false)" in the rendered
      // text.
      const char* flag = !paper_money ? "None" : (*paper_money ? "Some(true)" : "Some(false)");
      return "live account guard: account " + message +
             " is not a paper account (paperMoney=" + flag +
             "). Set allow_live = true to trade on live accounts.";
    }
  }
  // Reached only when kind holds a value outside the listed enumerators; the text then reads as an
  // Io error.
  return "IO error: " + message;
}

HttpFailure HttpFailure::from_status(long status, std::string url,
                                     std::optional<std::string> body) {
  HttpFailure f;
  f.status = status;
  f.url = std::move(url);
  f.body = std::move(body);
  return f;
}

HttpFailure HttpFailure::from_transport(std::string description) {
  HttpFailure f;
  f.transport_text = std::move(description);
  return f;
}

CoreError core_error_from_http(const HttpFailure& failure) {
  // A present status chooses the reply form: status 503 with no readable body renders as "HTTP
  // error: HTTP 503 from <url>: " with nothing after the colon.
  if (failure.status) {
    return CoreError::Http(fmt::format("HTTP {} from {}: {}", *failure.status, failure.url,
                                       failure.body.value_or(std::string())));
  }
  // Transport failures ignore url and body and use only the client's own description.
  return CoreError::Http(failure.transport_text);
}

CoreError core_error_from_json(const JsonParseError& failure) {
  return CoreError::Json(failure.message);
}

}  // namespace kv
