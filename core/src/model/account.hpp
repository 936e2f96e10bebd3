#pragma once
// The shared account record.

#include <optional>
#include <string>
#include <vector>

namespace kv {

struct Account {
  std::string id;
  std::optional<std::string> accountCode;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;
  // True paper, false live, absent when the broker did not say. Only a present true is paper.
  std::optional<bool> paperMoney;

  bool is_paper() const { return paperMoney.value_or(false); }

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace kv
