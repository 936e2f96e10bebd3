/*
 * Builds the App of a fresh start, and tells from the settings or the connected broker which
 * broker the labels and keys refer to.
 */
#include "app.hpp"

#include <utility>

namespace kv {

App make_app(Config config, ConfigForm form, std::string settings_path) {
  App app;
  app.state = BrokerState{};
  // Must come before config is moved into the app below, since the moved-from config must not be
  // read.
  app.refresh_ms = config.tui.refresh_ms;
  app.config = std::move(config);
  app.config_form = std::move(form);
  app.settings_path = std::move(settings_path);
  return app;
}

const char* broker_display_name(const Config& config) {
  return config.broker.broker_type == BrokerType::Ibkr ? "IBKR" : "dxTrade";
}

bool on_ibkr(const App& app) {
  // Once connected, the live broker's name decides, whatever broker type the settings now name.
  if (app.connected()) return app.broker_name == "ibkr";  // IbkrBroker::name
  return app.config.broker.broker_type == BrokerType::Ibkr;
}

}  // namespace kv
