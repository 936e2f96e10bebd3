// Cost of reading orders from JSON (against the bare parse of the same texts) and of applying
// price updates to a broker state.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "model/order.hpp"
#include "model/state.hpp"
#include "util/json.hpp"

namespace {

// Order objects as the push channel sends them: ids as numbers, amounts, one or two legs,
// a few keys the record does not know.
std::vector<std::string> order_texts() {
  // Eight symbols are picked by i % 8, so each symbol recurs every eighth order.
  static const char* symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOGL", "SPY"};
  static const char* statuses[] = {"WORKING", "COMPLETED", "CANCELED", "REJECTED"};
  std::vector<std::string> texts;
  texts.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    const char* sym = symbols[i % 8];
    // Prices run from 100.00 to 109.96 and repeat every 997 orders; for example, i = 1000 gives
    // 100 + 3 * 0.01 = 100.03.
    const double price = 100.0 + (i % 997) * 0.01;
    std::string legs = fmt::format(
        R"([{{"instrument":"{}","positionEffect":"OPENING","price":{:.2f},"legRatio":1,)"
        R"("quantity":{},"filledQuantity":0,"remainingQuantity":{},"averagePrice":0}}])",
        sym, price, 100 + i % 50, 100 + i % 50);
    // When i % 4 is 0 the status is WORKING and finalStatus is false; every other status gets
    // true. Odd i gives BUY, and the leg quantity, order quantity and remaining quantity all use
    // 100 + i % 50.
    texts.push_back(fmt::format(
        R"({{"account":"default:dxtrade_{}","orderId":{},"orderCode":"{}-{}","version":{},)"
        R"("clientOrderId":"web-{}","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
        R"("instrument":"{}","status":"{}","finalStatus":{},"side":"{}","tif":"GTC",)"
        R"("legs":{},"issueTime":"2024-05-01T13:30:{:02}.123Z","transactionTime":null,)"
        R"("orderChainId":{},"quantity":{},"limitPrice":{:.2f},"averagePrice":null,)"
        R"("filledQuantity":0,"remainingQuantity":{},"timeInForce":"GTC",)"
        R"("createdTime":{},"modifiedTime":{},"expireDate":null,"hidden":false,)"
        R"("instruments":[{{"symbol":"{}","type":"STOCK"}}]}})",
        1000 + i % 3, 700000 + i, sym, i, i % 5, i, sym, statuses[i % 4],
        i % 4 == 0 ? "false" : "true", i % 2 ? "BUY" : "SELL", legs, i % 60, 700000 + i,
        100 + i % 50, price, 100 + i % 50, 1714570200000LL + i, 1714570200000LL + i, sym));
  }
  return texts;
}

// The 10,000 texts are built once, on the first call, and every parse benchmark below reads the
// same ones.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = order_texts();
  return t;
}

void BM_BareParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : texts()) {
      auto v = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(v);
    }
  }
  // Each iteration handles all 10,000 texts, so items are counted as iterations times the text
  // count.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_ParseWrapper(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : texts()) {
      auto v = kv::parse_json(text);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_ParseWrapper)->Unit(benchmark::kMillisecond);

void BM_ParseAndOrderFromJson(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : texts()) {
      auto v = kv::parse_json(text);
      // This dereferences the parse result without a check, because the texts are generated as
      // well-formed JSON.
      auto order = kv::order_from_json(*v);
      // If any text fails to become an order, the whole run is marked as errored rather than
      // timed.
      if (!order) state.SkipWithError("order did not read");
      benchmark::DoNotOptimize(order);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_ParseAndOrderFromJson)->Unit(benchmark::kMillisecond);

void BM_PriceUpdateApply(benchmark::State& state) {
  constexpr int kSymbols = 500;
  constexpr int kUpdates = 100'000;
  std::vector<std::string> symbols;
  for (int i = 0; i < kSymbols; ++i) symbols.push_back(fmt::format("SYM{:03}", i));
  // Every symbol gets a quote before timing starts, so each timed update goes to a symbol the
  // state already holds.
  kv::BrokerState broker_state;
  for (const auto& s : symbols) {
    kv::Quote q;
    q.symbol = s;
    q.bid = 1.0;
    q.ask = 1.1;
    broker_state.apply(kv::BrokerEvent::PriceUpdate{q});
  }
  for (auto _ : state) {
    // Events are moved into apply, so they have to be rebuilt every iteration; pausing keeps
    // building 100,000 quotes out of the measured time.
    state.PauseTiming();
    std::vector<kv::BrokerEvent> events;
    events.reserve(kUpdates);
    for (int i = 0; i < kUpdates; ++i) {
      kv::Quote q;
      q.symbol = symbols[static_cast<std::size_t>(i % kSymbols)];
      // Only one price field is set per update, chosen by i % 3; for example, i = 4 sets ask =
      // 100.54 on SYM004.
      if (i % 3 == 0) q.bid = 100.0 + i * 0.01;
      if (i % 3 == 1) q.ask = 100.5 + i * 0.01;
      if (i % 3 == 2) q.last = 100.2 + i * 0.01;
      q.time = 1714570200000LL + i;
      events.emplace_back(kv::BrokerEvent::PriceUpdate{std::move(q)});
    }
    state.ResumeTiming();
    for (auto& e : events) broker_state.apply(std::move(e));
    benchmark::ClobberMemory();
  }
  // Each iteration applies kUpdates events, so the items rate is updates per second.
  state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_PriceUpdateApply)->Unit(benchmark::kMillisecond);

}  // namespace
