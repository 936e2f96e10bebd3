/*
 * Builds an App wired to a recording broker and feeds it key presses through dispatch_key,
 * discarding the flag it returns.
 */
#include "popup_keys_testlib.hpp"

#include "run_app.hpp"

namespace kv::test {

App connected_app(const std::shared_ptr<RecordingBroker>& broker) {
  Config config;
  config.broker.base_url = "http://127.0.0.1:1";
  App app = make_app(config, ConfigForm{});
  // Set after make_app, so the broker calls that the keys trigger go to the recording broker
  // passed in.
  app.broker = broker;
  app.broker_name = "dxtrade";
  return app;
}

void type_text(App& app, std::u32string_view text) {
  for (char32_t c : text) press_char(app, c);
}

void press(App& app, ui::KeyCode code, ui::Modifiers modifiers) {
  (void)dispatch_key(app, ui::KeyEvent::key(code, modifiers));
}

void press_char(App& app, char32_t c, ui::Modifiers modifiers) {
  (void)dispatch_key(app, ui::KeyEvent::character(c, modifiers));
}

}  // namespace kv::test
