// Decoding the gateway's messages from their documented layouts, including the variable blocks
// of an open order and counts that a broken or hostile message could carry.

#include <gtest/gtest.h>

#include <functional>

#include "ibkr/tws/messages.hpp"
#include "tws_test_support.hpp"

namespace kv::tws::messages {
namespace {

using testing::split_bar;

// Everything after the message id, as the decoders see it.
struct Fields {
  // The reader built below holds views into these strings, so a Fields object must outlive every
  // reader taken from it.
  std::vector<std::string> owned;
  // Splits the bar-separated text and drops the first field, the message id, since the decoders
  // start after it.
  explicit Fields(const std::string& bar_text) : owned(split_bar(bar_text)) {
    owned.erase(owned.begin());
  }
  wire::FieldReader reader() const {
    return wire::FieldReader(std::vector<std::string_view>(owned.begin(), owned.end()));
  }
};

// As text, this is a complete open-order message of 128 fields, counting the leading message id 5.
// Unset values are empty fields, and the three large numbers are the maximum double.
const std::string kOpenOrder =
    "5|42|265598|AAPL|STK||0|||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25||DAY||DU123||0||7|12345678"
    "90|0|0|0||||||||||||0||-1|0||||||0|0|0|0||0|0|0||0|0||0|||0|0||||||0|0|0|||||0|||0|0||0|0|"
    "Submitted||||||||||1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|||"
    "0|0|0|None|||||||0|||||0|0|0|0|2147483647||0|||||";

TEST(TwsMessages, OpenOrderOfAnOrdinaryLimitOrder) {
  Fields f(kOpenOrder);
  // 128 fields minus the dropped message id leaves 127.
  ASSERT_EQ(f.owned.size(), 127u);
  auto r = f.reader();
  auto m = open_order(r);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->orderId, 42);
  EXPECT_EQ(m->contract.conId, 265598);
  EXPECT_EQ(m->contract.symbol, "AAPL");
  EXPECT_EQ(m->contract.secType, "STK");
  EXPECT_EQ(m->contract.exchange, "SMART");
  EXPECT_EQ(m->contract.currency, "USD");
  EXPECT_EQ(m->contract.localSymbol, "AAPL");
  EXPECT_EQ(m->order.action, "BUY");
  EXPECT_EQ(m->order.totalQuantity, 100);
  EXPECT_EQ(m->order.orderType, "LMT");
  EXPECT_EQ(m->order.lmtPrice, 150.25);
  // The empty auxPrice field decodes to an unset value, not to 0.
  EXPECT_FALSE(m->order.auxPrice);
  EXPECT_EQ(m->order.tif, "DAY");
  EXPECT_EQ(m->order.account, "DU123");
  EXPECT_EQ(m->order.clientId, 7);
  EXPECT_EQ(m->order.permId, 1234567890);
  EXPECT_EQ(m->orderState.status, "Submitted");
  EXPECT_FALSE(m->orderState.commission);

  // A market order has no limit price, however the gateway spells that; a limit order keeps even
  // a price of 0.
  struct Case {
    const char* type;
    const char* price;
    std::optional<double> expected;
  };
  // For MKT, an empty field, "0", "0.0" and the maximum double all decode to no limit price. For
  // LMT, "0.0" stays 0.0 and only an empty field is unset.
  for (const Case& c :
       {Case{"MKT", "", std::nullopt}, Case{"MKT", "0", std::nullopt},
        Case{"MKT", "0.0", std::nullopt}, Case{"MKT", "1.7976931348623157E308", std::nullopt},
        Case{"LMT", "0.0", 0.0}, Case{"LMT", "", std::nullopt}}) {
    // These indices count the message id as index 0: 15 is the order type, 16 the limit price and
    // 18 the time in force.
    auto market = split_bar(kOpenOrder);
    market[15] = c.type;
    market[16] = c.price;
    market[18] = "GTC";
    std::string text;
    for (std::size_t i = 0; i < market.size(); ++i) text += (i ? "|" : "") + market[i];
    Fields mf(text);
    auto mr = mf.reader();
    auto mm = open_order(mr);
    ASSERT_TRUE(mm);
    EXPECT_EQ(mm->order.lmtPrice, c.expected) << c.type << " " << c.price;
    EXPECT_EQ(mm->order.tif, "GTC");
  }
}

TEST(TwsMessages, OpenOrderWalksEveryVariableBlock) {
  // Positions are numbered from 1 with the message id as #1, so #N is f[N-1]. insert_after(pos,
  // ...) inserts at index pos, which places the new fields directly after #pos.
  auto f = split_bar(kOpenOrder);
  // Insert from the back so earlier positions (1-based, as documented) stay valid.
  auto insert_after = [&](std::size_t pos, std::vector<std::string> extra) {
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(pos), extra.begin(), extra.end());
  };
  // Edits go from the highest position down, so each insertion shifts only fields that were
  // already edited. For example, after three fields are added after #84, f[82] is still #83.
  f[83] = "Adaptive";  // #84 algoStrategy, then count and pairs
  insert_after(84, {"1", "adaptivePriority", "Normal"});
  f[82] = "1";  // #83 delta-neutral contract present
  insert_after(83, {"1", "0.5", "10.0"});
  f[77] = "D";  // #78 hedgeType, then hedgeParam
  insert_after(78, {"0.25"});
  f[76] = "0.5";  // #77 scalePriceIncrement > 0: block E
  insert_after(77, {"", "", "", "0", "", "", "0"});
  f[73] = "1";  // #74 smart combo routing params
  insert_after(74, {"NonGuaranteed", "1"});
  f[72] = "2";  // #73 order combo leg prices
  insert_after(73, {"1.5", ""});
  f[71] = "1";  // #72 combo legs
  insert_after(72, {"8314", "1", "BUY", "SMART", "0", "0", "", "-1"});
  f[62] = "LMT";  // #63 deltaNeutralOrderType: block A after #64
  // Setting #63 to a non-empty type switches on the block read after #64, not directly after #63.
  insert_after(64, {"0", "", "", "", "", "0", "0", ""});
  std::string text;
  for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "|" : "") + f[i];
  Fields fields(text);
  auto r = fields.reader();
  auto m = open_order(r);
  ASSERT_TRUE(m) << m.error().text;
  // The status (#87 in the sample) lies beyond every inserted block. It reads correctly only if
  // each block was consumed at exactly its length, while the account (#21) comes before them.
  EXPECT_EQ(m->orderState.status, "Submitted");
  EXPECT_FALSE(m->orderState.commission);
  EXPECT_EQ(m->order.account, "DU123");
}

TEST(TwsMessages, CountsThatCannotFitTheMessageFailInsteadOfLooping) {
  // These are the largest int32, a negative count, and a count beyond int32. A combo-leg count
  // that cannot fit the fields left must make open_order fail, not loop or allocate by the count.
  for (const char* count : {"2147483647", "-1", "9999999999"}) {
    auto f = split_bar(kOpenOrder);
    f[71] = count;  // #72 combo legs count
    std::string text;
    for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "|" : "") + f[i];
    Fields fields(text);
    auto r = fields.reader();
    EXPECT_FALSE(open_order(r)) << count;
  }
  // A symbol_samples message claiming 2147483647 entries, with only a partial first entry, must
  // fail the same way.
  Fields samples("79|11|2147483647|265598|AAPL");
  auto r = samples.reader();
  EXPECT_FALSE(symbol_samples(r));
}

TEST(TwsMessages, SymbolSamplesWithDescriptionAndIssuer) {
  // Each entry is conId, symbol, secType, primary exchange, currency, a count and that many
  // derivative types, description, issuer. The second entry has a count of 0, and the trailing bar
  // supplies its empty last field.
  Fields f(
      "79|11|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||123|AAP|STK|NYSE|USD|0|ADVANCE "
      "AUTO PARTS INC|");
  auto r = f.reader();
  auto s = symbol_samples(r);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->reqId, 11);
  ASSERT_EQ(s->descriptions.size(), 2u);
  const auto& apple = s->descriptions[0];
  EXPECT_EQ(apple.contract.conId, 265598);
  EXPECT_EQ(apple.contract.symbol, "AAPL");
  EXPECT_EQ(apple.contract.secType, "STK");
  EXPECT_EQ(apple.contract.primaryExchange, "NASDAQ");
  EXPECT_EQ(apple.derivativeSecTypes, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(apple.contract.description, "APPLE INC");
  EXPECT_EQ(s->descriptions[1].contract.description, "ADVANCE AUTO PARTS INC");
  EXPECT_TRUE(s->descriptions[1].derivativeSecTypes.empty());
  // No field is left unread, so the decoder consumed exactly two entries.
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(TwsMessages, ContractDataWithSecIdsAndSessionLists) {
  Fields f(
      "10|7|AAPL|STK|20250620 16:00 US/Eastern|0||SMART|USD|AAPL|NMS|NMS|265598|0.01|100|"
      "LMT,MKT|SMART,NASDAQ|1|0|APPLE\\u00e9 INC|NASDAQ|202506|Technology|Computers|Computers|"
      "US/Eastern|20250425:0400-20250425:2000;20250426:CLOSED|20250425:0930-20250425:1600||0|"
      "1|ISIN|US0378331005|1|AAPL|STK|26,26|20250620|COMMON|0.0001|0.0001|100");
  auto r = f.reader();
  auto m = contract_data(r);
  ASSERT_TRUE(m) << m.error().text;
  const auto& d = m->details;
  EXPECT_EQ(m->reqId, 7);
  EXPECT_EQ(d.contract.symbol, "AAPL");
  EXPECT_EQ(d.contract.lastTradeDateOrContractMonth, "20250620");
  EXPECT_EQ(d.contract.conId, 265598);
  EXPECT_EQ(d.contract.multiplier, "100");
  EXPECT_EQ(d.contract.primaryExchange, "NASDAQ");
  EXPECT_EQ(d.minTick, 0.01);
  EXPECT_EQ(d.longName, "APPLE\xC3\xA9 INC");
  EXPECT_EQ(d.tradingHours,
            (std::vector<std::string>{"20250425:0400-20250425:2000", "20250426:CLOSED"}));
  EXPECT_EQ(d.liquidHours, (std::vector<std::string>{"20250425:0930-20250425:1600"}));
  EXPECT_EQ(d.stockType, "COMMON");
  // Three trailing fields are left unread.
  EXPECT_EQ(r.remaining(), 3u);  // the size fields are not needed
}

TEST(TwsMessages, SmallMessages) {
  {
    Fields f("3|42|Filled|100|0|150.25|1234567890|0|150.25|7||0");
    auto r = f.reader();
    auto s = order_status(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->orderId, 42);
    EXPECT_EQ(s->status, "Filled");
    EXPECT_EQ(s->filled, 100);
    EXPECT_EQ(s->remaining, 0);
    EXPECT_EQ(s->avgFillPrice, 150.25);
    EXPECT_EQ(s->clientId, 7);
  }
  {
    Fields f("61|3|DU123|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|-10|12.5");
    auto r = f.reader();
    auto p = position(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->account, "DU123");
    EXPECT_EQ(p->contract.conId, 265598);
    EXPECT_EQ(p->contract.symbol, "AAPL");
    EXPECT_EQ(p->position, -10);
    EXPECT_EQ(p->avgCost, 12.5);
  }
  {
    Fields f("63|1|9001|DU123|NetLiquidation|100000.50|USD");
    auto r = f.reader();
    auto row = account_summary(r);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->reqId, 9001);
    EXPECT_EQ(row->value, "100000.50");
  }
  {
    // The maximum double in all three fields decodes differently: the daily PnL comes back as 0.0,
    // while unrealized and realized come back unset.
    Fields f("94|6|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308");
    auto r = f.reader();
    auto p = pnl(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->reqId, 6);
    EXPECT_EQ(p->dailyPnL, 0.0);
    EXPECT_FALSE(p->unrealizedPnL);
    EXPECT_FALSE(p->realizedPnL);
  }
  {
    // Id -1 and code 2104 make this notice count as a warning. The trailing empty field is not
    // part of the message text.
    Fields f("4|2|-1|2104|Market data farm connection is OK:usfarm|");
    auto r = f.reader();
    auto n = err_msg(r);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->id, -1);
    EXPECT_EQ(n->code, 2104);
    EXPECT_TRUE(n->is_warning());
    EXPECT_EQ(n->message, "Market data farm connection is OK:usfarm");
  }
  {
    Fields f("4|2|42|201|Order rejected - reason:caf\\u00e9 \\ud83d\\ude00 \\u12|");
    auto r = f.reader();
    auto n = err_msg(r);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->is_warning());
    EXPECT_EQ(n->message, "Order rejected - reason:caf\xC3\xA9 \xF0\x9F\x98\x80 \\u12");
  }
  {
    // Empty entries, whether between commas or after the last one, are dropped, so only two
    // accounts remain.
    Fields f("15|1|DU1,,DU2,");
    auto r = f.reader();
    EXPECT_EQ(managed_accounts(r).value(), (std::vector<std::string>{"DU1", "DU2"}));
  }
}

TEST(TwsMessages, TruncatedMessagesFailWithTheirName) {
  // The fields stop after the conId, so the contract and the numbers are missing.
  Fields f("61|3|DU123|265598");
  auto r = f.reader();
  auto p = position(r);
  ASSERT_FALSE(p);
  // The error names the message that failed ("position"), so a failure in a mixed stream can be
  // traced.
  EXPECT_NE(p.error().text.find("unreadable position"), std::string::npos);
}

}  // namespace
}  // namespace kv::tws::messages

namespace kv::tws::messages {
namespace {

// Every decoder, fed each valid sample cut short at every field and with every field replaced by
// awkward values, must return a value or an error: no crash, no hang, no undefined behaviour.
TEST(TwsMessages, DecodersSurviveTruncationAndJunkInEveryField) {
  using Decoder = std::function<bool(wire::FieldReader&)>;
  // Pairs a sample message with its decoder, reduced to a bool so that decoders with different
  // result types fit in one list.
  struct Sample {
    std::string text;
    Decoder decode;
  };
  // Wraps one decoder so that it reports only whether decoding produced a value.
  auto as_bool = [](auto fn) {
    return Decoder([fn](wire::FieldReader& r) { return fn(r).has_value(); });
  };
  const std::vector<Sample> samples{
      {kOpenOrder, as_bool(open_order)},
      {"79|11|1|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC|", as_bool(symbol_samples)},
      {"10|7|AAPL|STK|20250620|0||SMART|USD|AAPL|NMS|NMS|265598|0.01||LMT|SMART|1|0|APPLE||||||"
       "|a;b|c||0|1|ISIN|X|1|||26||COMMON|1|1|100",
       as_bool(contract_data)},
      {"3|42|Filled|100|0|150.25|1234567890|0|150.25|7||0", as_bool(order_status)},
      {"11|-1|42|265598|AAPL|STK||0|||ISLAND|USD|AAPL|NMS|e1|t|DU1|ISLAND|BOT|100|150.25|1|7|0|"
       "100|150.25||||||2",
       as_bool(exec_details)},
      {"59|1|e1|1.0|USD|1.7976931348623157E308|1.7976931348623157E308|",
       as_bool(commission_report)},
      {"61|3|DU1|265598|AAPL|STK||0|||NASDAQ|USD|AAPL|NMS|-10|12.5", as_bool(position)},
      {"63|1|9001|DU1|NetLiquidation|1|USD", as_bool(account_summary)},
      {"94|6|1|2|3", as_bool(pnl)},
      {"4|2|-1|2104|text|", as_bool(err_msg)},
      {"15|1|DU1,DU2", as_bool(managed_accounts)},
      {"9|1|5", as_bool(next_valid_id)},
  };
  // In order: empty, negative, largest int32, one below the smallest int32, beyond int32, a double
  // overflow, infinity, NaN, a non-number, a bare escape prefix, and a small valid number.
  const std::vector<std::string> junk{"",           "-1",    "2147483647", "-2147483649",
                                      "9999999999", "1e400", "Infinity",   "nan",
                                      "x",          "\\u",   "1"};
  for (const auto& sample : samples) {
    auto base = testing::split_bar(sample.text);
    base.erase(base.begin());
    // Each untouched sample must decode successfully first, so the cut and junk runs below start
    // from a known-good message.
    ASSERT_TRUE([&] {
      wire::FieldReader r(std::vector<std::string_view>(base.begin(), base.end()));
      return sample.decode(r);
    }()) << sample.text;
    // Feeds every prefix from zero fields up to all but the last. Results are ignored, because
    // only returning at all is required.
    for (std::size_t cut = 0; cut < base.size(); ++cut) {
      std::vector<std::string_view> fields(base.begin(), base.begin() + static_cast<long>(cut));
      wire::FieldReader r(fields);
      (void)sample.decode(r);
    }
    // Replaces one field at a time with each junk value. For the open order alone that is 127 × 11
    // decodes.
    for (std::size_t i = 0; i < base.size(); ++i) {
      for (const auto& value : junk) {
        auto changed = base;
        changed[i] = value;
        wire::FieldReader r(std::vector<std::string_view>(changed.begin(), changed.end()));
        (void)sample.decode(r);
      }
    }
  }
}

}  // namespace
}  // namespace kv::tws::messages
