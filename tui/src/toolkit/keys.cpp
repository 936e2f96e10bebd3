/*
 * Turns one read of the curses library into an Event. decode_key sends plain characters to
 * decode_char, which handles control bytes and letter case. It sends key codes to decode_code,
 * which uses a fixed switch below KEY_MAX and passes the library's key name to decode_extended
 * from KEY_MAX up. decode_after_escape runs decode_key on the read after ESC and adds Alt.
 */
#include "toolkit/keys.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <string_view>

#define NCURSES_NOMACROS
#include <curses.h>

namespace kv::ui {
namespace {

// Letter case without depending on the process locale (tests run in "C").
bool is_upper(char32_t c) {
  // ASCII is tested directly; other characters use a C.UTF-8 locale built once on first use.
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // A zero locale_t means C.UTF-8 could not be created, so the process locale's iswupper is used
  // instead.
  if (utf8 == locale_t{}) return iswupper(static_cast<wint_t>(c)) != 0;
  return iswupper_l(static_cast<wint_t>(c), utf8) != 0;
}

std::optional<Event> decode_char(std::uint32_t c) {
  using M = Modifiers;
  switch (c) {
    case 13:
      return KeyEvent::key(KeyCode::Enter);
    case 9:
      return KeyEvent::key(KeyCode::Tab);
    case 127:
      return KeyEvent::key(KeyCode::Backspace);
    case 27:
      return KeyEvent::key(KeyCode::Esc);
    case 0:
      return KeyEvent::character(U' ', M::Control);
    default:
      break;
  }
  // 1..26 map to Ctrl plus 'a'..'z': 3 gives 'a' + 2 = 'c'. Bytes 8 and 10 land here as Ctrl+h and
  // Ctrl+j, because only 9 and 13 were matched above.
  if (c >= 1 && c <= 26) return KeyEvent::character(U'a' + (c - 1), M::Control);
  // 28 gives '4' and 31 gives '7'.
  if (c >= 28 && c <= 31) return KeyEvent::character(U'4' + (c - 28), M::Control);
  // C1 controls, values past the Unicode range and surrogate halves yield no event.
  if ((c >= 0x80 && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  const auto ch = static_cast<char32_t>(c);
  return KeyEvent::character(ch, is_upper(ch) ? M::Shift : M::None);
}

// Extended key names: a prefix naming the key, then a digit d whose d - 1 holds the modifier
// bits (1 Shift, 2 Alt, 4 Control), the same bits as Modifiers.
std::optional<Event> decode_extended(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, KeyCode>, 10> kPrefixes{{
      {"kUP", KeyCode::Up},
      {"kDN", KeyCode::Down},
      {"kLFT", KeyCode::Left},
      {"kRIT", KeyCode::Right},
      {"kHOM", KeyCode::Home},
      {"kEND", KeyCode::End},
      {"kDC", KeyCode::Delete},
      {"kIC", KeyCode::Insert},
      {"kPRV", KeyCode::PageUp},
      {"kNXT", KeyCode::PageDown},
  }};
  for (const auto& [prefix, code] : kPrefixes) {
    // The name must be exactly the prefix plus one character, so "kUP" alone or "kUP10" do not
    // match.
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) continue;
    const char d = name.back();
    // A matching prefix with a digit outside 2..8 ends the search with no event.
    if (d < '2' || d > '8') return std::nullopt;
    // "kUP5" gives '5' - '1' = 4, Control; "kDN3" gives 2, Alt; '8' gives 7, all three modifiers.
    return KeyEvent::key(code, static_cast<Modifiers>(d - '1'));
  }
  return std::nullopt;
}

std::optional<Event> decode_code(std::uint32_t code, std::string_view name) {
  using M = Modifiers;
  const int k = static_cast<int>(code);
  // Codes from KEY_MAX up have no fixed number across terminal descriptions, so they are told
  // apart by name.
  if (code >= static_cast<std::uint32_t>(KEY_MAX)) return decode_extended(name);
  // KEY_F0 itself is excluded and falls through to no event; KEY_F(n) gives function number n,
  // from 1 to 63.
  if (k > KEY_F0 && k <= KEY_F(63)) {
    return KeyEvent::function_key(static_cast<std::uint8_t>(k - KEY_F0));
  }
  switch (k) {
    case KEY_ENTER:
      return KeyEvent::key(KeyCode::Enter);
    case KEY_BTAB:
      return KeyEvent::key(KeyCode::BackTab, M::Shift);
    case KEY_BACKSPACE:
      return KeyEvent::key(KeyCode::Backspace);
    case KEY_UP:
      return KeyEvent::key(KeyCode::Up);
    case KEY_DOWN:
      return KeyEvent::key(KeyCode::Down);
    case KEY_LEFT:
      return KeyEvent::key(KeyCode::Left);
    case KEY_RIGHT:
      return KeyEvent::key(KeyCode::Right);
    case KEY_HOME:
      return KeyEvent::key(KeyCode::Home);
    case KEY_END:
      return KeyEvent::key(KeyCode::End);
    case KEY_PPAGE:
      return KeyEvent::key(KeyCode::PageUp);
    case KEY_NPAGE:
      return KeyEvent::key(KeyCode::PageDown);
    case KEY_DC:
      return KeyEvent::key(KeyCode::Delete);
    case KEY_IC:
      return KeyEvent::key(KeyCode::Insert);
    // Scroll-reverse and scroll-forward are read as Shift+Up and Shift+Down.
    case KEY_SR:
      return KeyEvent::key(KeyCode::Up, M::Shift);
    case KEY_SF:
      return KeyEvent::key(KeyCode::Down, M::Shift);
    case KEY_SLEFT:
      return KeyEvent::key(KeyCode::Left, M::Shift);
    case KEY_SRIGHT:
      return KeyEvent::key(KeyCode::Right, M::Shift);
    case KEY_SHOME:
      return KeyEvent::key(KeyCode::Home, M::Shift);
    case KEY_SEND:
      return KeyEvent::key(KeyCode::End, M::Shift);
    case KEY_SDC:
      return KeyEvent::key(KeyCode::Delete, M::Shift);
    case KEY_SIC:
      return KeyEvent::key(KeyCode::Insert, M::Shift);
    case KEY_SPREVIOUS:
      return KeyEvent::key(KeyCode::PageUp, M::Shift);
    case KEY_SNEXT:
      return KeyEvent::key(KeyCode::PageDown, M::Shift);
    case KEY_RESIZE:
      return ResizeEvent{};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Event> decode_key(const RawKey& raw) {
  return raw.is_key_code ? decode_code(raw.value, raw.name) : decode_char(raw.value);
}

std::optional<KeyEvent> decode_after_escape(const RawKey& raw) {
  const auto ev = decode_key(raw);
  if (!ev) return std::nullopt;
  const auto* key = std::get_if<KeyEvent>(&*ev);
  // decode_key yields only KeyEvent or ResizeEvent, so this drops a resize.
  if (key == nullptr) return std::nullopt;
  KeyEvent out = *key;
  // Alt joins any modifiers the key already has, so ESC then 'A' gives Char 'A' with Shift and
  // Alt.
  out.modifiers = out.modifiers | Modifiers::Alt;
  return out;
}

}  // namespace kv::ui
