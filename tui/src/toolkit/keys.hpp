#pragma once
// Key events and their decoding from what the terminal library reads.
//
// An event is a key code (a character or a named key), a set of modifiers and a kind. The
// terminal reports presses only, so every decoded event is a Press. Rules:
//   - an upper-case letter carries Shift ('C' is Char 'C' + Shift); other characters carry none;
//   - control bytes are Ctrl + letter (byte 3 is Ctrl+c), byte 0 is Ctrl+Space, 28..31 are
//     Ctrl+4..7; 13 is Enter, 9 Tab, 127 Backspace, 8 Ctrl+h, 10 Ctrl+j;
//   - ESC followed at once by another key is that key + Alt (the back end reads the second key);
//   - BackTab (Shift+Tab) carries Shift; shifted arrows and the terminal's extended key names
//     (kUP5 = Ctrl+Up, ...) carry their modifiers;
//   - a bracketed paste is one or more PasteEvents, never key events (the back end reads it).
// decode_key() and decode_after_escape() are pure, so the whole table is tested without a
// terminal; Terminal::read_event() feeds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::ui {

enum class KeyCode : std::uint8_t {
  Char,
  Enter,
  Esc,
  Tab,
  BackTab,
  Backspace,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Delete,
  Insert,
  F,  // function key; the number is KeyEvent::function
};

enum class Modifiers : std::uint8_t { None = 0, Shift = 1, Alt = 2, Control = 4 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool has(Modifiers set, Modifiers m) { return (set & m) == m && m != Modifiers::None; }

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;            // the character when code is Char
  std::uint8_t function = 0;  // 1..63 when code is F
  Modifiers modifiers = Modifiers::None;
  KeyKind kind = KeyKind::Press;

  static constexpr KeyEvent character(char32_t c, Modifiers m = Modifiers::None) {
    return KeyEvent{KeyCode::Char, c, 0, m, KeyKind::Press};
  }
  static constexpr KeyEvent key(KeyCode k, Modifiers m = Modifiers::None) {
    return KeyEvent{k, 0, 0, m, KeyKind::Press};
  }
  static constexpr KeyEvent function_key(std::uint8_t n, Modifiers m = Modifiers::None) {
    return KeyEvent{KeyCode::F, 0, n, m, KeyKind::Press};
  }

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The terminal changed size (the back end's size already reflects it).
struct ResizeEvent {
  friend constexpr bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// Text the terminal pasted (between the bracketed-paste markers), as it came: line breaks and
// other control characters included. It is text, never keys: a line break in it is no Enter.
struct PasteEvent {
  std::u32string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

using Event = std::variant<KeyEvent, ResizeEvent, PasteEvent>;

// One read of the terminal library: a character (OK) or a key code (KEY_CODE_YES). For key codes
// past KEY_MAX, whose numbers differ between terminal descriptions, `name` is the library's name
// for the code (keyname()).
struct RawKey {
  bool is_key_code = false;
  std::uint32_t value = 0;
  std::string_view name;
};

// The event for one read; none for codes that mean nothing here (mouse, unknown keys, C1 bytes).
std::optional<Event> decode_key(const RawKey& raw);

// The event for a read that came at once after ESC: the same key with Alt added. ESC ESC is
// Alt+Esc. None when the second read decodes to nothing or to a resize.
std::optional<KeyEvent> decode_after_escape(const RawKey& raw);

}  // namespace kv::ui
