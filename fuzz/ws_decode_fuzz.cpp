// Any text frame, through the whole push decoding road into a broker state: must never crash,
// hang or trip a sanitizer.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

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
  return 0;
}
