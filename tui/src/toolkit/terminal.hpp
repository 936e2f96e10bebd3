#pragma once
// The ncursesw back end: owns the screen, copies frames from a Buffer to it, reads key events.
//
//   auto term = Terminal::open();               // needs LC_CTYPE set to a UTF-8 locale first
//   if (!term) { ...term.error().text... }
//   (*term)->draw([&](Buffer& frame) { render(frame, frame.area(), app); });
//   auto ev = (*term)->read_event(std::chrono::milliseconds(100));
//   (*term)->release();                         // also done by the destructor
//
// draw() hands over a blank buffer the size of the screen and then writes only the cells that
// differ from the previous frame (after a resize, every cell). Only the UI thread may use it.
// release() restores the terminal: raw mode off, the alternate screen left, the cursor shown,
// bracketed paste off.
//
// Bracketed paste is on while the screen is up, so a paste arrives as PasteEvents rather than as
// keys. It is turned off again on release and around the library's own signal handlers (an
// interrupt or termination that ends the program, a suspend; on resume it is turned on again).
// A paste ends at its end marker, or when nothing has come for kPasteIdle (a terminal that never
// sends the marker must not turn every later key into text); of one paste, the first
// kPasteKeep characters are kept and the rest is read and dropped.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/buffer.hpp"
#include "toolkit/keys.hpp"
#include "toolkit/rect.hpp"

namespace kv::ui {

struct TerminalError {
  std::string text;
};

class Terminal {
 public:
  static constexpr std::chrono::milliseconds kPasteIdle{1000};
  static constexpr std::size_t kPasteKeep = 4096;

  // The terminal on standard input and output, of the type $TERM names.
  static std::expected<std::unique_ptr<Terminal>, TerminalError> open();
  // Given streams and terminal type (nullptr: $TERM). Output may be a plain file.
  static std::expected<std::unique_ptr<Terminal>, TerminalError> open(const char* term_type,
                                                                      std::FILE* out,
                                                                      std::FILE* in);

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The screen's current size, at (0, 0).
  Rect size() const;

  // Draws one frame: `fill` draws into a blank buffer the size of the screen, then the changed
  // cells go to the screen and the output is flushed.
  std::expected<void, TerminalError> draw(const std::function<void(Buffer&)>& fill);

  // Waits at most `timeout` (zero: no wait) for one input event. None when nothing came or the
  // input meant nothing. Inside a paste, the event is the pasted text read so far.
  std::expected<std::optional<Event>, TerminalError> read_event(std::chrono::milliseconds timeout);

  // Restores the terminal; safe to call more than once.
  void release();

  // Cells written to the screen by the last draw (continuation cells not counted).
  std::size_t last_cells_written() const { return last_written_; }

 private:
  struct Curses;  // the ncurses screen and colour-pair state
  explicit Terminal(std::unique_ptr<Curses> curses);

  void write_cell(std::uint16_t x, std::uint16_t y, const Cell& cell);
  std::expected<std::optional<Event>, TerminalError> read_paste(int wait_ms);
  std::optional<TerminalError> input_gone() const;
  short pair_for(const Style& style, unsigned& attrs);

  std::unique_ptr<Curses> curses_;
  Buffer current_;  // what the screen shows
  Buffer next_;     // the frame being drawn
  bool full_redraw_ = true;
  bool pending_resize_ = false;
  bool in_paste_ = false;
  std::size_t paste_kept_ = 0;  // characters of the current paste handed out
  std::chrono::steady_clock::time_point paste_last_input_;
  std::size_t last_written_ = 0;
};

}  // namespace kv::ui
