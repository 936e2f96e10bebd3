#pragma once
// The Configuration popup's form (the popup itself handles and draws it).

#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "shown_text.hpp"

namespace kv {

enum class FormBrokerType : std::uint8_t { DxTrade = 0, Ibkr = 1 };

struct ConfigForm {
  std::string url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;
  std::string account;
  std::string debug_log;
  PopupText message;
  FormBrokerType broker_type = FormBrokerType::DxTrade;
  bool allow_live = false;
  std::uint8_t field = 0;
};

// A fresh form from the settings, with the login read from the credential store (empty when the
// store has none or fails).
ConfigForm config_form_from_config(const Config& config);

}  // namespace kv
