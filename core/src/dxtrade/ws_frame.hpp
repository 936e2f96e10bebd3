#pragma once
// Splitting one push-channel text frame into its tracking id and decoded messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/ws_message.hpp"

namespace kv {

struct DecodedFrame {
  // Exactly 36 characters of hexadecimal digits and "-" when present.
  std::optional<std::string> tracking_id;
  std::vector<WsMessage> messages;
};

// Never fails: unreadable pieces are dropped. While debugging the first few get a "[ws]" line
// each and one more line counts them all when there were more; the rest cost no line.
DecodedFrame decode_ws_frame(std::string_view text);

}  // namespace kv
