#pragma once
// Configurable hotkeys: key chords from the settings that place an order for the active symbol at
// the quote, or close its position.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "config/config.hpp"
#include "toolkit/keys.hpp"

namespace kv {

// A key chord as written in the settings: modifiers plus one key.
struct HotkeyChord {
  ui::KeyCode code = ui::KeyCode::Char;
  char32_t ch = 0;  // when code is Char
  ui::Modifiers modifiers = ui::Modifiers::None;

  friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

// "Shift+C", "Alt+1", "Ctrl+Enter", "Space"...: parts split at "+", the last one the key. The
// modifier words Shift, Alt and Ctrl count (case-sensitive); any other word is ignored. None when
// the key name is neither one ASCII character nor one of the named keys.
std::optional<HotkeyChord> parse_hotkey(std::string_view text);

// The first binding whose chord matches the key. A chord with Shift also matches the key without
// Shift (terminals disagree on reporting Shift for punctuation); otherwise modifiers must agree.
const HotkeyBinding* find_hotkey(const std::vector<HotkeyBinding>& bindings,
                                 const ui::KeyEvent& key);

// The limit price for a hotkey order: ask (buy) or bid (sell), else last, plus the offset, as the
// decimal the two stand for (decimal_sum). None without a quote or without those prices.
std::optional<double> hotkey_price(const App& app, const std::string& symbol, bool buy,
                                   std::optional<double> offset);

// A key that is no main-screen command: acts on the first matching binding while connected. An
// order whose quantity or price is not a finite number above 0 (below 2^53) is not sent; the
// status line names the number. The close actions act on the highlighted position of the symbol,
// else its only one: with several and none highlighted they send nothing and say how to pick one.
void run_hotkey(App& app, const ui::KeyEvent& key);

}  // namespace kv
