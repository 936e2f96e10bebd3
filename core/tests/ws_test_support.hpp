#pragma once
// Shared helpers of the push-decoder tests: decode envelope texts, pick variants out of results.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dxtrade/ws_envelope.hpp"
#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"
#include "dxtrade/ws_message.hpp"
#include "util/json.hpp"

namespace kv::test {

// Decodes one envelope text, which must be readable.
inline WsMessage decode_envelope(std::string_view text) {
  auto envelope = read_ws_envelope(text);
  if (!envelope) {
    ADD_FAILURE() << "envelope unreadable: " << envelope.error() << "\n  in " << text;
    return WsMessage::Unhandled{"<unreadable>", nullptr};
  }
  return decode_ws_message(std::move(*envelope));
}

// The message as the variant T; records a failure (and returns nullptr) when it is another one.
template <class T>
T* as(WsMessage& message) {
  T* p = std::get_if<T>(&message.value);
  if (!p) {
    const auto* u = std::get_if<WsMessage::Unhandled>(&message.value);
    ADD_FAILURE() << "unexpected variant index " << message.value.index()
                  << (u ? " (Unhandled type=" + u->type + ")" : std::string());
  }
  return p;
}

inline bool is_unhandled(const WsMessage& message) {
  return std::holds_alternative<WsMessage::Unhandled>(message.value);
}

inline nlohmann::json json_of(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) {
    ADD_FAILURE() << "bad test JSON: " << text;
    return nullptr;
  }
  return std::move(*parsed);
}

// Whole road of one frame text to events.
inline std::vector<BrokerEvent> frame_events(std::string_view frame) {
  std::vector<BrokerEvent> out;
  for (WsMessage& m : decode_ws_frame(frame).messages)
    for (BrokerEvent& e : dxtrade_messages_to_events(std::move(m))) out.push_back(std::move(e));
  return out;
}

}  // namespace kv::test
