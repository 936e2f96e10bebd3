#pragma once
// Short-locate requests as the broker last reported them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class ShortLocateStatus : std::uint8_t {
  Pending,
  Quoted,
  Accepted,
  Declined,
  Expired,
  Failed
};

// "Pending", "Quoted", ... as diagnostic lines print it.
std::string_view short_locate_status_name(ShortLocateStatus status);

// State texts of the update-type messages (update, quote, status, request); exact match, case
// included; an absent or unlisted text is Pending.
ShortLocateStatus short_locate_status_from_update_text(std::optional<std::string_view> text);

// State texts of the short-locate order message; an unlisted text is Pending.
ShortLocateStatus short_locate_status_from_order_text(std::optional<std::string_view> text);

struct ShortLocateOffer {
  std::string expiresAt;
  std::int64_t availableQuantity = 0;
  double ratePerShare = 0.0;
  double totalCost = 0.0;

  friend bool operator==(const ShortLocateOffer&, const ShortLocateOffer&) = default;
};

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string createdTime;  // UTC "%Y-%m-%dT%H:%M:%SZ"
  std::optional<ShortLocateOffer> offer;
  std::int64_t requestedQuantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;

  friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

}  // namespace kv
