#include "toolkit/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>

#define NCURSES_NOMACROS
#include <curses.h>

namespace kv::ui {

namespace {
constexpr int kPaletteSlots = 17;  // 16 colours plus "default" (-1)

constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr const char* kPasteBegin = "\x1b[200~";
constexpr const char* kPasteEnd = "\x1b[201~";
// Key codes for the two markers, far above those the library gives the terminal's own keys.
constexpr int kPasteBeginCode = KEY_MAX + 0x1000;
constexpr int kPasteEndCode = KEY_MAX + 0x1001;
// Reads of one paste per event, so that a flood of pasted bytes still lets the loop turn.
constexpr int kPasteReadsPerEvent = 4096;

// Async-signal-safe: a plain write, retried when interrupted.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The library restores the terminal in its own handlers of these signals; bracketed paste, which
// it does not know of, goes off before them (and on again when one returns, after a suspend).
constexpr std::array<int, 3> kChainedSignals{SIGINT, SIGTERM, SIGTSTP};
// The output of the terminal whose paste mode the handlers turn off; -1: none.
std::atomic<int> g_paste_fd{-1};
std::array<struct sigaction, kChainedSignals.size()> g_previous{};
std::array<bool, kChainedSignals.size()> g_chained{};

void paste_off_around(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::size_t i = 0;
  while (i + 1 < kChainedSignals.size() && kChainedSignals[i] != sig) ++i;
  const int fd = g_paste_fd.load();
  if (fd >= 0) write_all(fd, kPasteOff);
  const struct sigaction& previous = g_previous[i];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
  } else {
    previous.sa_handler(sig);
  }
  if (fd >= 0 && g_paste_fd.load() == fd) write_all(fd, kPasteOn);
  errno = saved_errno;
}

void chain_signals(int fd) {
  int none = -1;
  if (!g_paste_fd.compare_exchange_strong(none, fd)) return;  // another terminal holds them
  for (std::size_t i = 0; i < kChainedSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kChainedSignals[i], nullptr, &current) != 0) continue;
    // Only where a handler restores the terminal: the default action restores nothing either.
    if ((current.sa_flags & SA_SIGINFO) == 0 &&
        (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
      continue;
    }
    g_previous[i] = current;
    struct sigaction mine {};
    mine.sa_sigaction = paste_off_around;
    mine.sa_mask = current.sa_mask;
    mine.sa_flags = SA_SIGINFO | (current.sa_flags & SA_RESTART);
    g_chained[i] = sigaction(kChainedSignals[i], &mine, nullptr) == 0;
  }
}

void unchain_signals(int fd) {
  if (g_paste_fd.load() != fd) return;
  for (std::size_t i = 0; i < kChainedSignals.size(); ++i) {
    if (g_chained[i]) (void)sigaction(kChainedSignals[i], &g_previous[i], nullptr);
    g_chained[i] = false;
  }
  g_paste_fd.store(-1);
}

}  // namespace

struct Terminal::Curses {
  SCREEN* screen = nullptr;
  WINDOW* win = nullptr;
  std::FILE* in = nullptr;
  int out_fd = -1;
  bool in_is_tty = true;
  bool active = false;
  bool paste_on = false;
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
  c->out_fd = fileno(out);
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
  // Without both markers known as keys a paste would leak them as Alt+[ and digits: then the
  // terminal is better left typing the paste.
  if (define_key(kPasteBegin, kPasteBeginCode) == OK &&
      define_key(kPasteEnd, kPasteEndCode) == OK && key_defined(kPasteBegin) == kPasteBeginCode &&
      key_defined(kPasteEnd) == kPasteEndCode) {
    std::fflush(out);
    write_all(c->out_fd, kPasteOn);
    c->paste_on = true;
    chain_signals(c->out_fd);
  }
  return std::unique_ptr<Terminal>(new Terminal(std::move(c)));
}

Terminal::Terminal(std::unique_ptr<Curses> curses) : curses_(std::move(curses)) {}

Terminal::~Terminal() { release(); }

void Terminal::release() {
  if (!curses_ || !curses_->active) return;
  curses_->active = false;
  set_term(curses_->screen);
  if (curses_->paste_on) unchain_signals(curses_->out_fd);
  curs_set(1);
  endwin();  // tty modes back, alternate screen left
  delscreen(curses_->screen);
  curses_->screen = nullptr;
  if (curses_->paste_on) write_all(curses_->out_fd, kPasteOff);
  curses_->paste_on = false;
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

std::optional<TerminalError> Terminal::input_gone() const {
  // Nothing came; but a terminal that went away would make every later read fail at once.
  pollfd p{fileno(curses_->in), POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    return TerminalError{"the terminal input was closed"};
  }
  // A file or /dev/null as input reads as ready forever yet yields nothing: without this the
  // loop would spin at full speed and never end.
  if (!curses_->in_is_tty && (p.revents & POLLIN) != 0) {
    return TerminalError{"the terminal input was closed"};
  }
  return std::nullopt;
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
  if (in_paste_) return read_paste(ms);
  WINDOW* w = curses_->win;
  wtimeout(w, ms);
  wint_t wch = 0;
  const int rc = wget_wch(w, &wch);
  if (rc == ERR) {
    if (auto gone = input_gone()) return std::unexpected(*gone);
    return std::optional<Event>{};
  }
  if (rc == KEY_CODE_YES && wch == static_cast<wint_t>(kPasteBeginCode)) {
    in_paste_ = true;
    paste_kept_ = 0;
    paste_last_input_ = std::chrono::steady_clock::now();
    return read_paste(0);
  }
  // An end marker without its beginning (a paste that outlasted kPasteIdle) is no key.
  if (rc == KEY_CODE_YES && wch == static_cast<wint_t>(kPasteEndCode)) {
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

// Inside a paste: the characters that have come, until the end marker. Keys the terminal decoded
// out of the pasted bytes are dropped; a resize is kept for the next read.
std::expected<std::optional<Event>, TerminalError> Terminal::read_paste(int wait_ms) {
  using Clock = std::chrono::steady_clock;
  WINDOW* w = curses_->win;
  // Rounded up: a wait cut short of the end of the pause would come back here at once, spinning.
  const auto idle_left =
      std::chrono::ceil<std::chrono::milliseconds>(paste_last_input_ + kPasteIdle - Clock::now());
  const int first_wait =
      static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(idle_left.count(), 0, wait_ms));
  std::u32string text;
  for (int reads = 0; reads < kPasteReadsPerEvent; ++reads) {
    wtimeout(w, reads == 0 ? first_wait : 0);
    wint_t wch = 0;
    const int rc = wget_wch(w, &wch);
    if (rc == ERR) {
      if (reads > 0) break;
      if (auto gone = input_gone()) {
        in_paste_ = false;
        return std::unexpected(*gone);
      }
      if (Clock::now() >= paste_last_input_ + kPasteIdle) in_paste_ = false;
      break;
    }
    paste_last_input_ = Clock::now();
    if (rc == KEY_CODE_YES) {
      if (wch == static_cast<wint_t>(kPasteEndCode)) {
        in_paste_ = false;
        break;
      }
      if (wch == static_cast<wint_t>(KEY_RESIZE)) pending_resize_ = true;
      continue;
    }
    if (paste_kept_ < kPasteKeep) {
      text.push_back(static_cast<char32_t>(wch));
      ++paste_kept_;
    }
  }
  if (text.empty()) return std::optional<Event>{};
  return Event{PasteEvent{std::move(text)}};
}

}  // namespace kv::ui
