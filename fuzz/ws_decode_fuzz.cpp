// Any text frame, through the whole push decoding road into a broker state: must never crash,
// hang or trip a sanitizer. Every piece is also read both ways the decoder reads pieces, with and
// without the description of a failure: the two must take exactly the same pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dxtrade/ws_envelope.hpp"
#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"
#include "model/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::BrokerState state;
  kv::DecodedFrame frame = kv::decode_ws_frame(text);
  for (kv::WsMessage& message : frame.messages)
    for (kv::BrokerEvent& event : kv::dxtrade_messages_to_events(std::move(message)))
      state.apply(std::move(event));
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t bar = std::min(text.find('|', start), text.size());
    const std::string_view piece = text.substr(start, bar - start);
    if (kv::read_ws_envelope(piece).has_value() != kv::read_ws_envelope_quietly(piece).has_value())
      __builtin_trap();
    start = bar + 1;
  }
  return 0;
}
