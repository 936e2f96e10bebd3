#include "toolkit/terminal.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#define NCURSES_NOMACROS
#include <curses.h>

namespace kv::ui {

namespace {
constexpr int kPaletteSlots = 17;  // 16 colours plus "default" (-1)
}

struct Terminal::Curses {
  SCREEN* screen = nullptr;
  WINDOW* win = nullptr;
  std::FILE* in = nullptr;
  bool in_is_tty = true;
  bool active = false;
  bool colors = false;
  bool default_colors = false;
  int palette = 0;    // COLORS
  int max_pairs = 0;  // COLOR_PAIRS
  short next_pair = 1;
  std::array<short, kPaletteSlots * kPaletteSlots> pairs{};  // 0 = not allocated yet
};

std::expected<std::unique_ptr<Terminal>, TerminalError> Terminal::open() {
  return open(nullptr, stdout, stdin);
}

std::expected<std::unique_ptr<Terminal>, TerminalError> Terminal::open(const char* term_type,
                                                                       std::FILE* out,
                                                                       std::FILE* in) {
  auto c = std::make_unique<Curses>();
  c->screen = newterm(term_type, out, in);
  if (c->screen == nullptr) {
    return std::unexpected(
        TerminalError{"cannot open the terminal (is TERM set to a known type?)"});
  }
  set_term(c->screen);
  c->win = stdscr;
  c->in = in;
  c->in_is_tty = isatty(fileno(in)) == 1;
  c->active = true;
  raw();
  nonl();
  noecho();
  keypad(c->win, TRUE);
  set_escdelay(25);
  curs_set(0);  // ERR on terminals without cursor control; nothing to do about it
  if (has_colors() && start_color() == OK) {
    c->colors = true;
    c->default_colors = use_default_colors() == OK;
    c->palette = COLORS;
    c->max_pairs = COLOR_PAIRS;
  }
  return std::unique_ptr<Terminal>(new Terminal(std::move(c)));
}

Terminal::Terminal(std::unique_ptr<Curses> curses) : curses_(std::move(curses)) {}

Terminal::~Terminal() { release(); }

void Terminal::release() {
  if (!curses_ || !curses_->active) return;
  curses_->active = false;
  set_term(curses_->screen);
  curs_set(1);
  endwin();  // tty modes back, alternate screen left
  delscreen(curses_->screen);
  curses_->screen = nullptr;
}

Rect Terminal::size() const {
  if (!curses_->active) return Rect{};
  int rows = 0, cols = 0;
  getmaxyx(curses_->win, rows, cols);
  return Rect{0, 0, static_cast<std::uint16_t>(std::clamp(cols, 0, 0xFFFF)),
              static_cast<std::uint16_t>(std::clamp(rows, 0, 0xFFFF))};
}

short Terminal::pair_for(const Style& style, unsigned& attrs) {
  auto& c = *curses_;
  if (!c.colors) return 0;
  int f = style.fg ? static_cast<int>(*style.fg) : -1;
  int b = style.bg ? static_cast<int>(*style.bg) : -1;
  // Terminals with 8 colours show the bright half as bold basic colours.
  if (c.palette < 16) {
    if (f >= 8) {
      f -= 8;
      attrs |= A_BOLD;
    }
    if (b >= 8) b -= 8;
  }
  if (!c.default_colors) {
    if (f < 0) f = COLOR_WHITE;
    if (b < 0) b = COLOR_BLACK;
  }
  if (f < 0 && b < 0) return 0;
  short& slot = c.pairs[static_cast<std::size_t>((f + 1) * kPaletteSlots + (b + 1))];
  if (slot == 0) {
    if (c.next_pair >= c.max_pairs) return 0;  // out of pairs: default colours rather than failing
    if (init_pair(c.next_pair, static_cast<short>(f), static_cast<short>(b)) != OK) return 0;
    slot = c.next_pair++;
  }
  return slot;
}

void Terminal::write_cell(std::uint16_t x, std::uint16_t y, const Cell& cell) {
  std::array<wchar_t, CCHARW_MAX + 1> text{};
  std::size_t n = 0;
  // The buffer holds UTF-8 graphemes without controls; decode into at most CCHARW_MAX characters.
  const std::string_view s = cell.symbol.view();
  for (std::size_t i = 0; i < s.size() && n < CCHARW_MAX;) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    text[n++] = static_cast<wchar_t>(cp);
    i += static_cast<std::size_t>(len);
  }
  // A wide character where one column is left would wrap to the next row: draw a blank instead.
  const int cols = getmaxx(curses_->win);
  if (n == 0 || (cell.width == 2 && x + 1 >= cols)) {
    text[0] = L' ';
    n = 1;
  }
  text[n] = L'\0';
  unsigned attrs = cell.style.bold ? A_BOLD : A_NORMAL;
  const short pair = pair_for(cell.style, attrs);
  cchar_t cc;
  setcchar(&cc, text.data(), attrs, pair, nullptr);
  // ERR at the bottom-right cell although the character is drawn: ignored.
  mvwadd_wch(curses_->win, y, x, &cc);
}

std::expected<void, TerminalError> Terminal::draw(const std::function<void(Buffer&)>& fill) {
  if (!curses_->active) return std::unexpected(TerminalError{"the terminal has been released"});
  set_term(curses_->screen);
  const Rect area = size();
  if (area != current_.area()) {
    current_.resize(area);
    next_.resize(area);
    full_redraw_ = true;
  } else {
    next_.reset();
  }
  fill(next_);

  std::size_t written = 0;
  const auto& now = next_.cells();
  const auto& before = current_.cells();
  for (std::uint16_t y = 0; y < area.height; ++y) {
    const std::size_t row = std::size_t{y} * area.width;
    for (std::uint16_t x = 0; x < area.width; ++x) {
      const Cell& cell = now[row + x];
      if (cell.is_continuation()) continue;
      if (!full_redraw_ && cell == before[row + x]) continue;
      write_cell(x, y, cell);
      ++written;
    }
  }
  const bool full = full_redraw_;
  if (full) clearok(curscr, TRUE);
  full_redraw_ = false;
  last_written_ = written;
  std::swap(current_, next_);
  // An unchanged frame has nothing to send; ncurses would still scan every line to find that out.
  if (written == 0 && !full) return {};
  if (wnoutrefresh(curses_->win) == ERR || doupdate() == ERR) {
    return std::unexpected(TerminalError{"failed to write to the terminal"});
  }
  return {};
}

std::expected<std::optional<Event>, TerminalError> Terminal::read_event(
    std::chrono::milliseconds timeout) {
  if (!curses_->active) return std::unexpected(TerminalError{"the terminal has been released"});
  set_term(curses_->screen);
  if (pending_resize_) {
    pending_resize_ = false;
    return Event{ResizeEvent{}};
  }
  const int ms =
      static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
  WINDOW* w = curses_->win;
  wtimeout(w, ms);
  wint_t wch = 0;
  const int rc = wget_wch(w, &wch);
  if (rc == ERR) {
    // Nothing came; but a terminal that went away would make every later read fail at once.
    pollfd p{fileno(curses_->in), POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return std::unexpected(TerminalError{"the terminal input was closed"});
    }
    // A file or /dev/null as input reads as ready forever yet yields nothing: without this the
    // loop would spin at full speed and never end.
    if (!curses_->in_is_tty && (p.revents & POLLIN) != 0) {
      return std::unexpected(TerminalError{"the terminal input was closed"});
    }
    return std::optional<Event>{};
  }
  auto raw_of = [](int status, wint_t value) {
    RawKey raw{status == KEY_CODE_YES, static_cast<std::uint32_t>(value), {}};
    if (raw.is_key_code && value >= static_cast<wint_t>(KEY_MAX)) {
      const char* name = keyname(static_cast<int>(value));
      if (name != nullptr) raw.name = name;
    }
    return raw;
  };
  const RawKey first = raw_of(rc, wch);
  if (!first.is_key_code && first.value == 27) {
    // ESC followed at once by a key is Alt + that key; a lone ESC arrives after ESCDELAY.
    wtimeout(w, 0);
    wint_t next = 0;
    const int rc2 = wget_wch(w, &next);
    wtimeout(w, ms);
    if (rc2 != ERR) {
      const RawKey second = raw_of(rc2, next);
      if (auto alt = decode_after_escape(second)) return Event{*alt};
      if (auto other = decode_key(second); other && std::holds_alternative<ResizeEvent>(*other)) {
        pending_resize_ = true;
      }
    }
    return Event{KeyEvent::key(KeyCode::Esc)};
  }
  return decode_key(first);
}

}  // namespace kv::ui
