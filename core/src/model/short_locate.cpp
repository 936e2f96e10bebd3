/*
 * Gives display names for short-locate states and maps broker state texts onto one status enum.
 * There is one mapper for update-type messages and one for the order message. Each mapper compares
 * the whole text against fixed lists, in order, and falls back to Pending.
 */
#include "model/short_locate.hpp"

namespace kv {

std::string_view short_locate_status_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  // Reached only when `status` holds a value outside the enumerators, such as one cast from an
  // out-of-range byte. That value then prints as Pending.
  return "Pending";
}

ShortLocateStatus short_locate_status_from_update_text(std::optional<std::string_view> text) {
  if (!text) return ShortLocateStatus::Pending;
  const std::string_view t = *text;
  if (t == "QUOTED" || t == "OFFER" || t == "AVAILABLE") return ShortLocateStatus::Quoted;
  if (t == "ACCEPTED" || t == "FILLED" || t == "CONFIRMED") return ShortLocateStatus::Accepted;
  if (t == "DECLINED" || t == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
  if (t == "EXPIRED" || t == "TIMEOUT") return ShortLocateStatus::Expired;
  if (t == "FAILED" || t == "REJECTED" || t == "ERROR") return ShortLocateStatus::Failed;
  return ShortLocateStatus::Pending;  // PENDING, SUBMITTED, PROCESSING and anything unlisted
}

// The order message has no Declined text, and REJECTED here means Failed. For example,
// "LOCATE_FILLED" gives Accepted, while "locate_filled" gives Pending.
ShortLocateStatus short_locate_status_from_order_text(std::optional<std::string_view> text) {
  if (!text) return ShortLocateStatus::Pending;
  const std::string_view t = *text;
  if (t == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (t == "LOCATE_OFFER_ACCEPTED" || t == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
  if (t == "EXPIRED") return ShortLocateStatus::Expired;
  if (t == "REJECTED") return ShortLocateStatus::Failed;
  return ShortLocateStatus::Pending;  // PRICE_INQUIRED and anything unlisted
}

}  // namespace kv
