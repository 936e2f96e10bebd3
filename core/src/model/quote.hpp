#pragma once
// One price update for a symbol; absent fields leave the stored values when merged.

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

struct Quote {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<double> markPrice;
  std::optional<std::int64_t> time;  // as the push channel sends it
  std::string symbol;

  // Overwrites each field that `update` carries; keeps the rest.
  void merge(const Quote& update);

  friend bool operator==(const Quote&, const Quote&) = default;
};

}  // namespace kv
