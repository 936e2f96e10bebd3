// Cost of one main-screen turn: rendering the whole screen at 240x70 with 200 positions and 500
// orders into the cell buffer, and putting an unchanged frame on the screen (ncurses writing to
// /dev/null). Both run every turn of the loop.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app.hpp"
#include "render.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/terminal.hpp"

namespace kv {
namespace {

constexpr std::uint16_t kCols = 240;
constexpr std::uint16_t kRows = 70;

App& busy_app() {
  static App* app = [] {
    Config config;
    config.broker.base_url = "https://example.invalid";
    auto* a = new App(make_app(config, ConfigForm{}));
    Account acc;
    acc.id = "ACC-1";
    acc.paperMoney = true;
    a->state.accounts = {acc, acc};
    a->state.current_account = acc;
    a->state.metrics = AccountMetrics{};
    a->state.metrics->equity = 125000.5;
    a->state.metrics->openPl = -312.25;
    for (int i = 0; i < 200; ++i) {
      Position p;
      p.symbol = fmt::format("SYM{}", i);
      p.quantity = (i % 3 == 0 ? -1 : 1) * 100.0 * i;
      p.cost = 10.0 * i;
      p.costBasis = 10.5 * i;
      a->state.positions.push_back(p);
    }
    std::vector<Order> orders;
    for (int i = 0; i < 500; ++i) {
      Order o;
      o.orderChainId = fmt::format("chain-{}", i);
      o.instrument = fmt::format("SYM{}", i % 200);
      o.side = i % 2 ? "BUY" : "SELL";
      o.status = i % 4 ? "FILLED" : "WORKING";
      o.transactionTime =
          fmt::format("2026-03-02T{:02}:{:02}:{:02}Z", i / 3600, (i / 60) % 60, i % 60);
      orders.push_back(o);
    }
    merge_orders(a->order_table, orders);
    a->active_symbol = "SYM7";
    a->state.quotes["SYM7"] = Quote{};
    a->state.quotes["SYM7"].bid = 10.1;
    a->positions_view.select(150);
    a->status_line = "Connected to dxtrade";
    return a;
  }();
  return *app;
}

void BM_RenderMainScreen(benchmark::State& state) {
  App& app = busy_app();
  ui::Buffer buf(ui::Rect{0, 0, kCols, kRows});
  for (auto _ : state) {
    buf.reset();
    render(buf, buf.area(), app);
    benchmark::DoNotOptimize(buf.cells().data());
  }
}
BENCHMARK(BM_RenderMainScreen)->Unit(benchmark::kMicrosecond);

ui::Terminal& terminal() {
  static ui::Terminal* term = [] {
    setlocale(LC_CTYPE, "C.UTF-8");
    setenv("COLUMNS", std::to_string(kCols).c_str(), 1);
    setenv("LINES", std::to_string(kRows).c_str(), 1);
    auto t = ui::Terminal::open("xterm-256color", std::fopen("/dev/null", "w"),
                                std::fopen("/dev/null", "r"));
    if (!t) {
      std::fprintf(stderr, "cannot open terminal: %s\n", t.error().text.c_str());
      std::exit(1);
    }
    return t->release();  // kept for the whole run
  }();
  return *term;
}

// The whole draw step of a turn in which nothing changed: render plus the back end's diff.
void BM_DrawUnchangedTurn(benchmark::State& state) {
  App& app = busy_app();
  ui::Terminal& term = terminal();
  (void)term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
  for (auto _ : state) {
    auto drawn = term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["cells_written"] = static_cast<double>(term.last_cells_written());
}
BENCHMARK(BM_DrawUnchangedTurn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
