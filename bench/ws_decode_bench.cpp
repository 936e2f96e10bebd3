// Push-channel decoding against a bare JSON parse of the same text: a one-quote QUOTE frame and a
// 50-order ORDERS frame, each decoded all the way to broker events. Then frames of 10 MB (and one
// of 60 MB) made of small unreadable pieces of several shapes, with one quote at their end: the
// time a hostile or broken frame holds the push reader. Run once with KVTRADER_DEBUG set (and
// standard error sent to /dev/null) for the cost of the diagnostic lines.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/secret_scrubber.hpp"
#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"
#include "util/line_scrub.hpp"

namespace {

std::string quote_envelope() {
  return R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"AAPL","bid":189.51,)"
         R"("ask":189.53,"markPrice":189.52,"date":1700000000123}]})";
}

std::string orders_envelope() {
  std::string body;
  for (int i = 0; i < 50; ++i) {
    if (i) body += ',';
    body += fmt::format(
        R"({{"account":"default:dx-4711","orderId":{},"orderCode":"O{}","version":3,)"
        R"("clientOrderId":"c7f1e2a4-{:04}","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
        R"("status":"WORKING","finalStatus":false,"legs":[{{"instrument":"AAPL",)"
        R"("positionEffect":"OPENING","price":189.5,"legRatio":1,"quantity":{},)"
        R"("filledQuantity":0,"remainingQuantity":{},"averagePrice":0}}],)"
        R"("orderChainId":{},"quantity":{},"limitPrice":189.5,"filledQuantity":0,)"
        R"("remainingQuantity":{},"timeInForce":"GTC","instruments":{{"AAPL":{{"id":4711}}}},)"
        R"("createdTime":1700000000000,"modifiedTime":1700000005000}})",
        100000 + i, i, i, 10 * (i + 1), 10 * (i + 1), 200000 + i, (i % 2 ? -10 : 10) * (i + 1),
        10 * (i + 1));
  }
  return R"({"type":"ORDERS","accountId":"default:dx-4711","body":[)" + body + "]}";
}

std::string framed(const std::string& envelope) {
  return fmt::format("{}|{}", envelope.size(), envelope);
}

void decode_to_events(benchmark::State& state, const std::string& frame) {
  std::size_t events = 0;
  for (auto _ : state) {
    kv::DecodedFrame decoded = kv::decode_ws_frame(frame);
    for (kv::WsMessage& m : decoded.messages) {
      auto out = kv::dxtrade_messages_to_events(std::move(m));
      events += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (events == 0) state.SkipWithError("no events decoded");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void bare_parse(benchmark::State& state, const std::string& envelope) {
  for (auto _ : state) {
    nlohmann::json v = nlohmann::json::parse(envelope);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
}

void BM_QuoteFrameToEvents(benchmark::State& s) { decode_to_events(s, framed(quote_envelope())); }
void BM_QuoteBareParse(benchmark::State& s) { bare_parse(s, quote_envelope()); }
void BM_Orders50FrameToEvents(benchmark::State& s) {
  decode_to_events(s, framed(orders_envelope()));
}
void BM_Orders50BareParse(benchmark::State& s) { bare_parse(s, orders_envelope()); }

// `piece` repeated up to `megabytes` MB, then one readable quote.
std::string unreadable_frame(std::string_view piece, std::size_t megabytes) {
  const std::size_t size = megabytes * 1000 * 1000;
  std::string frame;
  frame.reserve(size + 200);
  while (frame.size() < size) frame += piece;
  return frame + framed(quote_envelope());
}

void BM_UnreadablePieces(benchmark::State& state, std::string_view piece, std::size_t megabytes) {
  // The reader thread runs under the connect's scrubber; its lines pass it.
  const kv::SecretScrubber scrubber("hunter2-secret");
  const kv::DiagScrubScope lines(scrubber);
  decode_to_events(state, unreadable_frame(piece, megabytes));
}

BENCHMARK(BM_QuoteFrameToEvents);
BENCHMARK(BM_QuoteBareParse);
BENCHMARK(BM_Orders50FrameToEvents);
BENCHMARK(BM_Orders50BareParse);

// Each shape is one kind of unreadable piece: no "type", not JSON, an empty array, a type that is
// no text, a repeated key, blanks only, text after the object (the next length prefix, as in a
// frame that runs messages together), an object that is not JSON.
BENCHMARK_CAPTURE(BM_UnreadablePieces, empty_object_10MB, "1|{}|", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, not_json_10MB, "1|x|", 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, empty_array_10MB, "2|[]|", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, number_type_10MB, R"(10|{"type":1}|)", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, repeated_key_10MB, R"(13|{"a":1,"a":2}|)", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, blank_10MB, "1| |", 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, text_after_object_10MB, "1|{}", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, broken_object_10MB, "3|{x}|", 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnreadablePieces, empty_object_60MB, "1|{}|", 60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
