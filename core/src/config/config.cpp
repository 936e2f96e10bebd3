/*
 * Gives a broker type its settings-file name and builds the hotkey list that every new Config
 * starts with.
 */
#include "config/config.hpp"

namespace kv {

const char* broker_type_text(BrokerType type) {
  // Any value other than Ibkr is named "dxtrade".
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

std::vector<HotkeyBinding> default_hotkeys() {
  // Only the sell bindings carry a price offset, and the close actions carry no quantity.
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

}  // namespace kv
