#include "run_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <variant>

#include "app_turn.hpp"
#include "connect.hpp"
#include "cut_text_log.hpp"
#include "main_keys.hpp"
#include "popup_config.hpp"
#include "popup_order_entry.hpp"
#include "popup_switch_account.hpp"
#include "render.hpp"
#include "screen_stderr.hpp"
#include "toolkit/terminal.hpp"

namespace kv {

bool dispatch_key(App& app, const ui::KeyEvent& key) {
  if (key.kind != ui::KeyKind::Press) return false;
  switch (app.mode) {
    case Mode::Main:
      return handle_main_key(app, key);
    case Mode::OrderEntry:
      handle_order_entry_key(app, key);
      return false;
    case Mode::SwitchAccount:
      handle_switch_account_key(app, key);
      return false;
    case Mode::Configuration:
      handle_configuration_key(app, key);
      return false;
  }
  return false;
}

void dispatch_paste(App& app, std::u32string_view text) {
  std::u32string typed;
  typed.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) typed.push_back(c);
  }
  switch (app.mode) {
    case Mode::OrderEntry:
      paste_into_order_entry(app, typed);
      return;
    case Mode::Configuration:
      paste_into_configuration(app.config_form, typed);
      return;
    case Mode::Main:
    case Mode::SwitchAccount:
      return;
  }
}

namespace {
constexpr std::chrono::milliseconds kSwitchCheckWait{500};
}  // namespace

TuiResult run_app(App& app) {
  auto opened = ui::Terminal::open();
  if (!opened) return std::unexpected(opened.error().text);
  ui::Terminal& term = **opened;
  // Declared after the terminal so that, on any way out, standard error is back before the
  // terminal is released.
  ScreenStderr screen_stderr(STDOUT_FILENO);
  auto leave = [&] {
    screen_stderr.restore();
    term.release();
  };

  // The wait is clamped to what a millisecond count of the terminal library can hold.
  const auto wait = std::chrono::milliseconds(
      std::min<std::uint64_t>(app.refresh_ms, std::numeric_limits<int>::max()));
  CutTextLog cut_log;
  for (;;) {
    run_turn_updates(app);
    CutTexts cut;
    auto drawn = term.draw([&](ui::Buffer& frame) { cut = render(frame, frame.area(), app); });
    if (!drawn) {
      // Leaving the trader's shell in raw mode would be worse than losing the screen.
      leave();
      return std::unexpected(drawn.error().text);
    }
    cut_log.note(cut);
    // A pending switch is told overdue on time, whatever refresh_ms says.
    const bool awaiting = app.pending_switch && !app.pending_switch->overdue;
    auto event = term.read_event(awaiting ? std::min(wait, kSwitchCheckWait) : wait);
    if (!event) {
      leave();
      return std::unexpected(event.error().text);
    }
    if (!*event) continue;
    if (const auto* key = std::get_if<ui::KeyEvent>(&**event)) {
      if (dispatch_key(app, *key)) break;
    } else if (const auto* paste = std::get_if<ui::PasteEvent>(&**event)) {
      dispatch_paste(app, paste->text);
    }
  }
  disconnect_and_reset(app);
  leave();
  return {};
}

}  // namespace kv
