#include "popup_switch_account.hpp"

#include <fmt/format.h>

#include "debug_log.hpp"
#include "pending_switch.hpp"

namespace kv {

void handle_switch_account_key(App& app, const ui::KeyEvent& key) {
  const std::size_t n = app.state.accounts.size();
  const bool is_char = key.code == ui::KeyCode::Char;
  if (key.code == ui::KeyCode::Esc || (is_char && key.ch == U'q')) {
    app.mode = Mode::Main;
  } else if (key.code == ui::KeyCode::Up || (is_char && key.ch == U'k')) {
    if (n > 0) app.account_selection = (app.account_selection != 0 ? app.account_selection : n) - 1;
  } else if (key.code == ui::KeyCode::Down || (is_char && key.ch == U'j')) {
    if (n > 0) app.account_selection = (app.account_selection + 1) % n;
  } else if (key.code == ui::KeyCode::Enter) {
    switch_selected_account(app);
  }
}

void switch_selected_account(App& app) {
  if (!app.broker || app.account_selection >= app.state.accounts.size()) return;
  const Account account = app.state.accounts[app.account_selection];
  if (!app.config.account.allow_live && !account.paperMoney.value_or(false)) {
    app.status_line =
        fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", account.id);
    return;
  }
  if (auto switched = app.broker->switch_account(account.id)) {
    // The old account's orders would otherwise stay listed under the new one, also while the
    // state still holds them until the broker confirms the switch.
    app.order_table.switch_to(account.id);
    begin_switch(app, account.id);
    app.status_line = fmt::format("Switching to {}", account.id);
    const auto [from, to] = order_history_window();
    if (auto history = app.broker->request_order_history(from, to); !history) {
      debug_log("request_order_history after switch failed: {}\n", history.error().to_string());
    }
  } else {
    app.status_line = fmt::format("Switch error: {}", switched.error().to_string());
  }
  app.mode = Mode::Main;
}

}  // namespace kv
