// Event payload records: short-locate status texts, paper flags, and the event variant order.
#include "model/events.hpp"

#include <gtest/gtest.h>

#include <random>

#include "model/broker.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/short_locate.hpp"
#include "util/json.hpp"

namespace kv {
namespace {

// Two mappings read the same texts differently: the update mapping knows plain words such as
// QUOTED or FILLED, the order mapping only the LOCATE_ texts plus EXPIRED and REJECTED. Anything
// unlisted, including an absent or empty text, becomes Pending in both.
TEST(ShortLocateStatus, TextsMapExactlyAndUnlistedIsPending) {
  using S = ShortLocateStatus;
  struct Case {
    std::optional<std::string_view> text;
    S update;
    S order;
  };
  // Matching is exact and case sensitive, so lowercase quoted and expired fall to Pending like any
  // other unlisted text.
  const Case cases[] = {
      {std::nullopt, S::Pending, S::Pending},
      {"PENDING", S::Pending, S::Pending},
      {"SUBMITTED", S::Pending, S::Pending},
      {"PROCESSING", S::Pending, S::Pending},
      {"PRICE_INQUIRED", S::Pending, S::Pending},
      {"QUOTED", S::Quoted, S::Pending},
      {"OFFER", S::Quoted, S::Pending},
      {"AVAILABLE", S::Quoted, S::Pending},
      {"LOCATE_OFFER_RECEIVED", S::Pending, S::Quoted},
      {"ACCEPTED", S::Accepted, S::Pending},
      {"FILLED", S::Accepted, S::Pending},
      {"CONFIRMED", S::Accepted, S::Pending},
      {"LOCATE_OFFER_ACCEPTED", S::Pending, S::Accepted},
      {"LOCATE_FILLED", S::Pending, S::Accepted},
      {"DECLINED", S::Declined, S::Pending},
      {"REJECTED_BY_USER", S::Declined, S::Pending},
      {"EXPIRED", S::Expired, S::Expired},
      {"TIMEOUT", S::Expired, S::Pending},
      {"FAILED", S::Failed, S::Pending},
      {"REJECTED", S::Failed, S::Failed},
      {"ERROR", S::Failed, S::Pending},
      {"quoted", S::Pending, S::Pending},
      {"expired", S::Pending, S::Pending},
      {"", S::Pending, S::Pending},
  };
  for (const auto& c : cases) {
    // An absent text is labelled <absent> so a failing row can be told apart from the empty-string
    // row.
    const std::string label(c.text.value_or("<absent>"));
    EXPECT_EQ(short_locate_status_from_update_text(c.text), c.update) << label;
    EXPECT_EQ(short_locate_status_from_order_text(c.text), c.order) << label;
  }
  const std::pair<S, const char*> names[] = {{S::Pending, "Pending"},   {S::Quoted, "Quoted"},
                                             {S::Accepted, "Accepted"}, {S::Declined, "Declined"},
                                             {S::Expired, "Expired"},   {S::Failed, "Failed"}};
  // Each status's display name is its enumerator spelled out.
  for (const auto& [status, name] : names) EXPECT_EQ(short_locate_status_name(status), name);
}

// is_paper needs the flag both present and true; a default account, whose flag is unset, is not
// paper.
TEST(Account, OnlyAPresentTrueFlagIsPaper) {
  Account a;
  EXPECT_FALSE(a.is_paper());
  a.paperMoney = false;
  EXPECT_FALSE(a.is_paper());
  a.paperMoney = true;
  EXPECT_TRUE(a.is_paper());
}

// The indices pin each payload alternative to its position, so reordering them fails here, and the
// size check catches an added or removed alternative.
TEST(BrokerEvent, VariantOrderIsFixed) {
  using P = BrokerEvent::Payload;
  EXPECT_EQ(BrokerEvent(BrokerEvent::Accounts{}).payload.index(), 0u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::AccountSwitched{}).payload.index(), 1u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::AccountMetrics{}).payload.index(), 2u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::Orders{}).payload.index(), 3u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::Positions{}).payload.index(), 4u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::Instruments{}).payload.index(), 5u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::PriceUpdate{}).payload.index(), 6u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::ShortLocateDestinations{}).payload.index(), 7u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::ShortLocateUpdate{}).payload.index(), 8u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::DefaultRoutes{}).payload.index(), 9u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::Heartbeat{}).payload.index(), 10u);
  EXPECT_EQ(BrokerEvent(BrokerEvent::Notice{}).payload.index(), 11u);
  EXPECT_EQ(std::variant_size_v<P>, 12u);

  // Events travel through the channel by value.
  auto [tx, rx] = make_channel<BrokerEvent>();
  // send accepts the payload struct and converts it into a BrokerEvent; the item received still
  // carries the account id.
  ASSERT_TRUE(tx.send(BrokerEvent::AccountSwitched{"A1"}));
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, RecvStatus::Item);
  ASSERT_NE(got.item->get_if<BrokerEvent::AccountSwitched>(), nullptr);
  EXPECT_EQ(got.item->get_if<BrokerEvent::AccountSwitched>()->account_id, "A1");
}

// Byte noise on valid documents: every reader gives a value or an error, never a crash or hang.
TEST(Readers, SurviveMutatedInput) {
  // The seeds mix nested arrays, a brace inside a string, extra keys and mixed-type arrays, so
  // edits land in varied parser states.
  const std::string seeds[] = {
      R"({"id":1,"symbol":"A","additionalFields":{"k":"v"},"x":[1,{"y":"}"}],"precision":2})",
      R"({"orderId":12,"legs":[{"price":1.5},["I","O",1]],"instruments":[[[]]],"side":"BUY"})",
      R"(["7","S",null,"t",[1,2],{"a":"b"}])",
  };
  // A fixed seed makes every run apply the same edits, so any failure can be reproduced.
  std::mt19937 rng(12345);
  // Noise is drawn from JSON punctuation, digits, letters of the literals and two high bytes;
  // sizeof minus one leaves out the closing null.
  const char noise[] = "{}[]\",:\\ 0-1.eE\"nultrfa\x80\xff";
  for (const auto& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      // Each round applies one to four edits to a fresh copy of the seed.
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the text size, which only an insert can use; a replace or erase
        // there does nothing.
        const std::size_t at = rng() % (text.size() + 1);
        const char c = noise[rng() % (sizeof noise - 1)];
        switch (rng() % 3) {
          case 0:
            if (at < text.size()) text[at] = c;
            break;
          case 1:
            text.insert(at, 1, c);
            break;
          default:
            if (at < text.size()) text.erase(at, 1);
        }
      }
      // A failed text read must report the Json kind and no other.
      auto instrument = instrument_from_json_text(text);
      if (!instrument) {
        EXPECT_EQ(instrument.error().kind, CoreError::Kind::Json);
      }
      // Only text that parses as JSON is fed to the dynamic readers.
      if (auto value = parse_json(text)) {
        auto order = order_from_json(*value);
        if (order) {
          // A parsed order must serialise back to some text.
          EXPECT_FALSE(order_to_json(*order).empty());
        }
        auto dyn = instrument_from_json(*value);
        // Text and dynamic reading agree whenever the text has no repeated keys.
        if (instrument) {
          EXPECT_TRUE(dyn.has_value()) << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kv
