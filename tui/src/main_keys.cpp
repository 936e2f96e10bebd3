#include "main_keys.hpp"

#include "connect.hpp"

namespace kv {

bool handle_main_key(App& app, const ui::KeyEvent& key) {
  // The command letters ignore modifiers: Ctrl+c connects like c, Alt+q quits like q.
  if (key.code != ui::KeyCode::Char) return false;
  switch (key.ch) {
    case U'q':
      return true;
    case U'c':
      if (app.connected() || app.connecting) {
        app.status_line = "Already connected — press d to disconnect";
      } else {
        start_connect(app);
      }
      return false;
    case U'd':
      if (app.connected() || app.connecting) {
        disconnect_and_reset(app);
      } else {
        app.status_line = "Not connected";
      }
      return false;
    default:
      return false;
  }
}

}  // namespace kv
