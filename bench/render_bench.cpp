// Cost of one main-screen turn: rendering the whole screen at 240x70 with 200 positions and 8, 500
// or 5,000 orders into the cell buffer, putting an unchanged frame on the screen (ncurses writing
// to /dev/null), and a whole connected turn in which no event arrived. All run every turn of the
// loop, so none of them may grow with the number of orders. Nor with the length of a server's
// reply on the status line: a turn with a 5 MiB error text costs what one with a short one does.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "app.hpp"
#include "app_turn.hpp"
#include "render.hpp"
#include "toolkit/buffer.hpp"
#include "toolkit/terminal.hpp"

namespace kv {
namespace {

constexpr std::uint16_t kCols = 240;
constexpr std::uint16_t kRows = 70;

// One App per order count, built once and kept for the whole run.
App& busy_app(int order_count) {
  static std::map<int, App*> apps;
  App*& app = apps[order_count];
  if (app != nullptr) return *app;
  app = [order_count] {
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
    for (int i = 0; i < order_count; ++i) {
      Order o;
      o.orderChainId = fmt::format("chain-{}", i);
      o.instrument = fmt::format("SYM{}", i % 200);
      o.side = i % 2 ? "BUY" : "SELL";
      o.status = i % 4 ? "FILLED" : "WORKING";
      o.transactionTime =
          fmt::format("2026-03-02T{:02}:{:02}:{:02}Z", i / 3600, (i / 60) % 60, i % 60);
      o.quantity = 10.0 + i % 7;
      o.limitPrice = 100.0 + (i % 37) * 0.25;
      if (*o.status == "FILLED") {
        o.averagePrice = o.limitPrice;
        o.filledQuantity = o.quantity;
      }
      orders.push_back(o);
    }
    a->state.orders = orders;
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
  App& app = busy_app(static_cast<int>(state.range(0)));
  ui::Buffer buf(ui::Rect{0, 0, kCols, kRows});
  for (auto _ : state) {
    buf.reset();
    render(buf, buf.area(), app);
    benchmark::DoNotOptimize(buf.cells().data());
  }
}
BENCHMARK(BM_RenderMainScreen)->Arg(8)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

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
  App& app = busy_app(static_cast<int>(state.range(0)));
  ui::Terminal& term = terminal();
  (void)term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
  for (auto _ : state) {
    auto drawn = term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["cells_written"] = static_cast<double>(term.last_cells_written());
}
BENCHMARK(BM_DrawUnchangedTurn)->Arg(8)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Idle turns of the main loop, each drawn to the terminal after a first one (timed apart).
ui::Terminal& run_idle_turns(benchmark::State& state, App& app) {
  ui::Terminal& term = terminal();
  run_turn_updates(app);
  (void)term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
  for (auto _ : state) {
    run_turn_updates(app);
    auto drawn = term.draw([&](ui::Buffer& frame) { render(frame, frame.area(), app); });
    benchmark::DoNotOptimize(drawn);
  }
  return term;
}

// A whole turn of a connected program that nobody touches: the updates before drawing (an open
// event channel with nothing in it) and the unchanged draw, with the orders table focused on one
// of its rows.
void BM_ConnectedIdleTurn(benchmark::State& state) {
  App& app = busy_app(static_cast<int>(state.range(0)));
  auto [tx, rx] = make_channel<BrokerEvent>();
  app.event_rx.emplace(std::move(rx));
  app.focus = Focus::Orders;
  app.orders_view.select(3);
  ui::Terminal& term = run_idle_turns(state, app);
  state.counters["cells_written"] = static_cast<double>(term.last_cells_written());
  app.event_rx.reset();
  app.focus = Focus::Positions;
  app.orders_view.select(std::nullopt);
}
BENCHMARK(BM_ConnectedIdleTurn)->Arg(8)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// An order refused with 503 and a reply of `bytes` bytes, as the status line gets it.
std::string server_error_status(std::size_t bytes) {
  std::string reply = "Service unavailable; retry later.";
  while (reply.size() < bytes) reply += " Queue is full.";
  return fmt::format(
      "Buy error: HTTP error: HTTP 503 from https://example.invalid/api/orders/single: {} — the "
      "order may have been placed; check the orders table before sending again",
      reply);
}

// A connected idle turn (as above, 8 orders) with a server's error on the status line: a short
// reply (0) or one of 5 MiB, set once before the turns.
void BM_IdleTurnWithServerError(benchmark::State& state) {
  App& app = busy_app(8);
  auto [tx, rx] = make_channel<BrokerEvent>();
  app.event_rx.emplace(std::move(rx));
  app.status_line = server_error_status(static_cast<std::size_t>(state.range(0)));
  run_idle_turns(state, app);
  app.event_rx.reset();
  app.status_line = "Connected to dxtrade";
}
BENCHMARK(BM_IdleTurnWithServerError)->Arg(0)->Arg(5 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
