// Cost of putting a 240x70 frame on the screen through the ncurses back end, with the terminal's
// output going to /dev/null. The interesting figure is the unchanged frame: the main loop redraws
// every turn, and most turns change nothing.

#include <benchmark/benchmark.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit/block.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/paragraph.hpp"
#include "toolkit/table.hpp"
#include "toolkit/terminal.hpp"

namespace kv::ui {
namespace {

constexpr std::uint16_t kCols = 240;
constexpr std::uint16_t kRows = 70;

Terminal& terminal() {
  static Terminal* term = [] {
    setlocale(LC_CTYPE, "C.UTF-8");
    setenv("COLUMNS", std::to_string(kCols).c_str(), 1);
    setenv("LINES", std::to_string(kRows).c_str(), 1);
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* in = std::fopen("/dev/null", "r");
    auto t = Terminal::open("xterm-256color", out, in);
    if (!t) {
      std::fprintf(stderr, "cannot open terminal: %s\n", t.error().text.c_str());
      std::exit(1);
    }
    return t->release();  // kept for the whole run; the process ends without tearing it down
  }();
  return *term;
}

// A screen full of styled text: a header, a boxed table of `rows` rows with a highlight, a footer.
void dense_frame(Buffer& buf, int variant) {
  const auto parts = split_vertical(buf.area(), {length(1), min(3), length(1)});
  Paragraph(Line{{" dxTrade ", fg_bg(Color::Black, Color::Cyan).with_bold()},
                 {"  ACC-1  PAPER", fg(Color::White)},
                 {" CONNECTED ", fg_bg(Color::Black, Color::Green).with_bold()}})
      .render(parts[0], buf);
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) {
    rows.push_back(Row{{Line{"SYM" + std::to_string(i + variant), fg(Color::White).with_bold()},
                        Line{std::to_string(i * 10) + ".0", fg(Color::Green).with_bold()},
                        Line{"123.45", fg(Color::White)}, Line{"67.89", fg(Color::White)},
                        Line{"x:close", fg(Color::Gray)}}});
  }
  TableState state;
  state.select(5);
  Table(std::move(rows), {28, 15, 20, 22, 15})
      .header(Row{{"Symbol", "Qty", "Cost", "Cost Basis", ""}, fg(Color::Yellow).with_bold()})
      .block(Block{}.border_style(fg(Color::Cyan)).title(" Positions (200) — Tab:switch "))
      .highlight_style(fg_bg(Color::White, Color::Blue).with_bold())
      .render(parts[1], buf, state);
  Paragraph(Line{" c:connect  Esc:config  q:quit", fg(Color::Gray)}).render(parts[2], buf);
  Paragraph(Line{"v0.9 ", fg(Color::DarkGray)}).align(Align::Right).render(parts[2], buf);
}

// The back end alone: an unchanged blank frame.
void BM_FlushUnchangedBlank(benchmark::State& state) {
  Terminal& t = terminal();
  (void)t.draw([](Buffer&) {});
  for (auto _ : state) {
    if (!t.draw([](Buffer&) {})) state.SkipWithError("draw failed");
  }
  state.counters["cells_written"] = static_cast<double>(t.last_cells_written());
}
BENCHMARK(BM_FlushUnchangedBlank)->Unit(benchmark::kMicrosecond);

// Drawing the dense frame into a buffer, without a terminal (to subtract from the next one).
void BM_RenderDenseFrameOnly(benchmark::State& state) {
  Buffer buf(Rect{0, 0, kCols, kRows});
  for (auto _ : state) {
    buf.reset();
    dense_frame(buf, 0);
    benchmark::DoNotOptimize(buf.cells().data());
  }
}
BENCHMARK(BM_RenderDenseFrameOnly)->Unit(benchmark::kMicrosecond);

// The same dense frame every turn: rendered, compared, nothing written.
void BM_DrawUnchangedDenseFrame(benchmark::State& state) {
  Terminal& t = terminal();
  auto fill = [](Buffer& buf) { dense_frame(buf, 0); };
  (void)t.draw(fill);
  for (auto _ : state) {
    if (!t.draw(fill)) state.SkipWithError("draw failed");
  }
  state.counters["cells_written"] = static_cast<double>(t.last_cells_written());
}
BENCHMARK(BM_DrawUnchangedDenseFrame)->Unit(benchmark::kMicrosecond);

// Every table row changes every turn: the worst case for the diff.
void BM_DrawChangingDenseFrame(benchmark::State& state) {
  Terminal& t = terminal();
  int variant = 0;
  for (auto _ : state) {
    variant ^= 1;
    if (!t.draw([variant](Buffer& buf) { dense_frame(buf, variant); })) {
      state.SkipWithError("draw failed");
    }
  }
  state.counters["cells_written"] = static_cast<double>(t.last_cells_written());
}
BENCHMARK(BM_DrawChangingDenseFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv::ui
