// Key decoding: what the terminal library reads, turned into key events.

#include <gtest/gtest.h>

#include "toolkit/keys.hpp"

#define NCURSES_NOMACROS
#include <curses.h>

namespace kv::ui {
namespace {

using M = Modifiers;

// A plain character read: `value` is the code point and there is no capability name.
RawKey ch(std::uint32_t c) { return RawKey{false, c, {}}; }
// A key code from curses; past KEY_MAX the number varies by terminal, so `name` carries the
// terminfo capability name that decides the key.
RawKey code(int k, std::string_view name = {}) {
  return RawKey{true, static_cast<std::uint32_t>(k), name};
}

// Each raw read must decode to a KeyEvent of kind Press equal to the wanted one. Control bytes 1
// to 26 map to Ctrl plus a letter, except 9, 13 and 27, which are Tab, Enter and Esc; 127 is
// Backspace; upper-case letters, ASCII or not, carry Shift while digits and punctuation do not.
// Named extended keys end in the xterm modifier digit, one plus a bitmask of Shift 1, Alt 2,
// Control 4: kEND6 is 1+1+4, Control and Shift.
TEST(DecodeKey, Table) {
  struct Case {
    const char* what;
    RawKey raw;
    KeyEvent want;
  } cases[] = {
      {"Enter (CR)", ch(13), KeyEvent::key(KeyCode::Enter)},
      {"KEY_ENTER", code(KEY_ENTER), KeyEvent::key(KeyCode::Enter)},
      {"Tab", ch(9), KeyEvent::key(KeyCode::Tab)},
      {"BackTab carries Shift", code(KEY_BTAB), KeyEvent::key(KeyCode::BackTab, M::Shift)},
      {"Backspace (DEL)", ch(127), KeyEvent::key(KeyCode::Backspace)},
      {"KEY_BACKSPACE", code(KEY_BACKSPACE), KeyEvent::key(KeyCode::Backspace)},
      {"byte 8 is Ctrl+h", ch(8), KeyEvent::character(U'h', M::Control)},
      {"byte 10 is Ctrl+j", ch(10), KeyEvent::character(U'j', M::Control)},
      {"Ctrl+a", ch(1), KeyEvent::character(U'a', M::Control)},
      {"Ctrl+c", ch(3), KeyEvent::character(U'c', M::Control)},
      {"Ctrl+s", ch(19), KeyEvent::character(U's', M::Control)},
      {"Ctrl+z", ch(26), KeyEvent::character(U'z', M::Control)},
      {"Ctrl+Space", ch(0), KeyEvent::character(U' ', M::Control)},
      {"Ctrl+\\ is Ctrl+4", ch(28), KeyEvent::character(U'4', M::Control)},
      {"byte 31 is Ctrl+7", ch(31), KeyEvent::character(U'7', M::Control)},
      {"lone Esc", ch(27), KeyEvent::key(KeyCode::Esc)},
      {"lower-case letter", ch('q'), KeyEvent::character(U'q')},
      {"upper-case letter carries Shift", ch('C'), KeyEvent::character(U'C', M::Shift)},
      {"upper-case non-ASCII letter", ch(0xC9), KeyEvent::character(U'\u00C9', M::Shift)},
      {"lower-case non-ASCII letter", ch(0xE9), KeyEvent::character(U'\u00E9')},
      {"punctuation has no Shift", ch('!'), KeyEvent::character(U'!')},
      {"digit", ch('5'), KeyEvent::character(U'5')},
      {"space", ch(' '), KeyEvent::character(U' ')},
      {"wide character", ch(0x4E2D), KeyEvent::character(U'\u4E2D')},
      {"Up", code(KEY_UP), KeyEvent::key(KeyCode::Up)},
      {"Down", code(KEY_DOWN), KeyEvent::key(KeyCode::Down)},
      {"Left", code(KEY_LEFT), KeyEvent::key(KeyCode::Left)},
      {"Right", code(KEY_RIGHT), KeyEvent::key(KeyCode::Right)},
      {"Home", code(KEY_HOME), KeyEvent::key(KeyCode::Home)},
      {"End", code(KEY_END), KeyEvent::key(KeyCode::End)},
      {"PageUp", code(KEY_PPAGE), KeyEvent::key(KeyCode::PageUp)},
      {"PageDown", code(KEY_NPAGE), KeyEvent::key(KeyCode::PageDown)},
      {"Delete", code(KEY_DC), KeyEvent::key(KeyCode::Delete)},
      {"Insert", code(KEY_IC), KeyEvent::key(KeyCode::Insert)},
      {"F1", code(KEY_F(1)), KeyEvent::function_key(1)},
      {"F12", code(KEY_F(12)), KeyEvent::function_key(12)},
      {"Shift+Up", code(KEY_SR), KeyEvent::key(KeyCode::Up, M::Shift)},
      {"Shift+Down", code(KEY_SF), KeyEvent::key(KeyCode::Down, M::Shift)},
      {"Shift+Left", code(KEY_SLEFT), KeyEvent::key(KeyCode::Left, M::Shift)},
      {"Shift+Right", code(KEY_SRIGHT), KeyEvent::key(KeyCode::Right, M::Shift)},
      // Past KEY_MAX the number depends on the terminal description; the name decides.
      {"Alt+Up", code(KEY_MAX + 7, "kUP3"), KeyEvent::key(KeyCode::Up, M::Alt)},
      {"Ctrl+Up", code(KEY_MAX + 9, "kUP5"), KeyEvent::key(KeyCode::Up, M::Control)},
      {"Ctrl+Left", code(KEY_MAX + 1, "kLFT5"), KeyEvent::key(KeyCode::Left, M::Control)},
      {"Alt+Right", code(KEY_MAX + 2, "kRIT3"), KeyEvent::key(KeyCode::Right, M::Alt)},
      {"Ctrl+Home", code(KEY_MAX + 3, "kHOM5"), KeyEvent::key(KeyCode::Home, M::Control)},
      {"Shift+Down", code(KEY_MAX + 4, "kDN2"), KeyEvent::key(KeyCode::Down, M::Shift)},
      {"Ctrl+Shift+End", code(KEY_MAX + 5, "kEND6"),
       KeyEvent::key(KeyCode::End, M::Control | M::Shift)},
      {"Ctrl+Alt+Shift+Delete", code(KEY_MAX + 6, "kDC8"),
       KeyEvent::key(KeyCode::Delete, M::Control | M::Alt | M::Shift)},
      {"Alt+PageUp", code(KEY_MAX + 8, "kPRV3"), KeyEvent::key(KeyCode::PageUp, M::Alt)},
      {"Ctrl+PageDown", code(KEY_MAX + 10, "kNXT5"), KeyEvent::key(KeyCode::PageDown, M::Control)},
      {"Alt+Insert", code(KEY_MAX + 11, "kIC3"), KeyEvent::key(KeyCode::Insert, M::Alt)},
  };
  // The ASSERTs stop a case before an empty result is dereferenced or std::get is used on the
  // wrong alternative.
  for (const auto& c : cases) {
    const auto ev = decode_key(c.raw);
    ASSERT_TRUE(ev.has_value()) << c.what;
    ASSERT_TRUE(std::holds_alternative<KeyEvent>(*ev)) << c.what;
    EXPECT_EQ(std::get<KeyEvent>(*ev), c.want) << c.what;
    EXPECT_EQ(std::get<KeyEvent>(*ev).kind, KeyKind::Press) << c.what;
  }
}

// KEY_RESIZE yields a ResizeEvent rather than a key.
TEST(DecodeKey, ResizeAndNothingEvents) {
  const auto resize = decode_key(code(KEY_RESIZE));
  ASSERT_TRUE(resize.has_value());
  EXPECT_TRUE(std::holds_alternative<ResizeEvent>(*resize));

  // Each of these decodes to no event: mouse and F0, a named key whose modifier suffix is missing,
  // 9, or followed by another digit, an unknown or empty name, the C1 controls 0x85 and 0x9B, a
  // surrogate, and a value past U+10FFFF.
  const RawKey nothing[] = {
      code(KEY_MOUSE),
      code(KEY_F0),
      code(KEY_MAX + 1, "kUP"),    // no modifier digit
      code(KEY_MAX + 1, "kUP9"),   // not a modifier digit
      code(KEY_MAX + 1, "kUP35"),  // trailing junk
      code(KEY_MAX + 1, "kxOUT"),  // not a key we know
      code(KEY_MAX + 1, ""),
      ch(0x85),  // C1 control
      ch(0x9B),
      ch(0xD800),  // surrogate
      ch(0x110000),
  };
  // The raw value and name are printed so a failing entry can be found.
  for (const auto& raw : nothing) {
    EXPECT_FALSE(decode_key(raw).has_value()) << raw.value << " " << raw.name;
  }
}

// A key read right after a lone Esc keeps the modifiers it decodes with and gains Alt: ESC C is
// Alt and Shift, ESC with byte 24 is x with Alt and Control, and ESC ESC is Alt+Esc.
TEST(DecodeAfterEscape, AddsAlt) {
  struct Case {
    const char* what;
    RawKey raw;
    KeyEvent want;
  } cases[] = {
      {"ESC q", ch('q'), KeyEvent::character(U'q', M::Alt)},
      {"ESC C", ch('C'), KeyEvent::character(U'C', M::Alt | M::Shift)},
      {"ESC ESC", ch(27), KeyEvent::key(KeyCode::Esc, M::Alt)},
      {"ESC CR", ch(13), KeyEvent::key(KeyCode::Enter, M::Alt)},
      {"ESC Ctrl+x", ch(24), KeyEvent::character(U'x', M::Alt | M::Control)},
      {"ESC Up", code(KEY_UP), KeyEvent::key(KeyCode::Up, M::Alt)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_after_escape(c.raw), c.want) << c.what;
  }
  // Resize and mouse codes give no key after Esc either.
  EXPECT_FALSE(decode_after_escape(code(KEY_RESIZE)).has_value());
  EXPECT_FALSE(decode_after_escape(code(KEY_MOUSE)).has_value());
}

// has(set, mask) needs each bit of the mask in the set, so Control|Alt fails against Control|Shift
// because Alt is missing.
TEST(Modifiers, SetOperations) {
  const M set = M::Control | M::Shift;
  EXPECT_TRUE(has(set, M::Control));
  EXPECT_TRUE(has(set, M::Shift));
  EXPECT_FALSE(has(set, M::Alt));
  // None gives false.
  EXPECT_FALSE(has(set, M::None));
  EXPECT_TRUE(has(set, M::Control | M::Shift));
  EXPECT_FALSE(has(set, M::Control | M::Alt));
}

}  // namespace
}  // namespace kv::ui
