/*
 * Builds the Configuration popup's form from the loaded settings, turning unset optional values
 * into empty text and the client id into its decimal digits.
 */
#include "config_form.hpp"

#include "config/credentials.hpp"

namespace kv {

ConfigForm config_form_from_config(const Config& config) {
  ConfigForm form;
  // The login comes from the credential store, not from the settings; without one, both fields
  // stay empty.
  if (auto login = load_credentials()) {
    form.username = login->username.str();
    form.password = login->password.str();
  }
  form.url = config.broker.base_url;
  form.gateway = config.broker.gateway_address.value_or("");
  form.client_id = config.broker.client_id ? std::to_string(*config.broker.client_id) : "";
  form.account = config.account.id.value_or("");
  form.debug_log = config.tui.debug_log.value_or("");
  // Any broker type other than Ibkr shows as DxTrade.
  form.broker_type = config.broker.broker_type == BrokerType::Ibkr ? FormBrokerType::Ibkr
                                                                   : FormBrokerType::DxTrade;
  form.allow_live = config.account.allow_live;
  return form;
}

}  // namespace kv
