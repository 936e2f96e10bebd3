#pragma once
// The error value of every fallible core operation, and the conversion of HTTP failures into it.

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct JsonParseError;

struct CoreError {
  // Declaration order is part of the contract: consumers switch on it.
  enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

  Kind kind = Kind::Io;
  // The payload text; for LiveAccountGuard the account id.
  std::string message;
  // LiveAccountGuard only: the account's paper-money flag as the broker reported it.
  std::optional<bool> paper_money;

  static CoreError Config(std::string text);
  static CoreError Login(std::string text);
  static CoreError Http(std::string text);
  static CoreError WebSocket(std::string text);
  // The JSON reader's or writer's own message.
  static CoreError Json(std::string text);
  // An operating-system I/O error text, or a message of our own ("Failed to read JSON: ...").
  static CoreError Io(std::string text);
  static CoreError LiveAccountGuard(std::string account_id, std::optional<bool> paper_money);

  // The one user-visible rendering, e.g. "config error: missing key".
  std::string to_string() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

template <class T>
using Result = std::expected<T, CoreError>;

// A neutral description of a failed HTTP request, filled by whichever HTTP client is in use.
struct HttpFailure {
  // Present for a reply with an error status; absent for a transport failure.
  std::optional<long> status;
  // The URL the client reports for the reply (status failures only).
  std::string url;
  // Status failure: the reply body, absent when it could not be read.
  std::optional<std::string> body;
  // Transport failure: the client's own description.
  std::string transport_text;

  static HttpFailure from_status(long status, std::string url, std::optional<std::string> body);
  static HttpFailure from_transport(std::string description);
};

// Always a CoreError::Http: "HTTP {status} from {url}: {body}" or the transport description.
CoreError core_error_from_http(const HttpFailure& failure);

// Always a CoreError::Json with the parser's message unchanged.
CoreError core_error_from_json(const JsonParseError& failure);

}  // namespace kv

template <>
struct fmt::formatter<kv::CoreError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kv::CoreError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
