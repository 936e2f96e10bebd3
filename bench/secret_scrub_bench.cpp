// The password scrubber on 1 MiB server replies that are hard for it: nothing but backslashes,
// `&amp;` repeated (every byte, or every fifth, could begin a form of the password), the same
// with a line of ordinary text in the middle, and an ordinary HTML page; and texts built to be
// slow, which the scrubber's work budget cuts short: a random soup of escape starts, digits and
// hex letters, and 'a' repeated (plain or as \u0061) under a password of 63 'a's and a 'b'; and
// 10 MiB of a password's first character, where every byte starts a reading of the password, for
// passwords of 64, 512 and 1,280 characters (the longest the settings take), ASCII or CJK.
// Reports the time per scrub and the process's peak resident size once it ran (a scrub that keeps
// kilobytes a byte shows there).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "scrub_texts.hpp"
#include "util/secret_scrub.hpp"

namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;
constexpr std::string_view kPassword = "Tr@d3r&Co\"!24";

using kv::scrub_texts::repeated;

std::string html_page() {
  return repeated(
      "<div class=\"row\"><h2>Apple Inc. &mdash; quote</h2>\n<p>Last trade 189.51, bid 189.50, "
      "ask 189.53; volume 52,104,300. Prices are delayed &amp; shown for information only.</p>\n"
      "<p>Next earnings call: 1 February, 5:00 pm ET. Dividend yield 0.51&#37;.</p>\n"
      "<a href=\"/quote?symbol=AAPL&amp;range=1d%2C5d\">Chart</a>\n"
      "<script>window.cfg = {\"title\": \"Apple\\u0027s quote\"};</script></div>\n",
      kSize);
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void scrub(benchmark::State& state, const std::string& text,
           std::string_view password = kPassword) {
  for (auto _ : state) {
    std::string out = kv::scrub_secret(text, password);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_rss_MiB"] = peak_resident_mib();
}

void BM_ScrubBackslashes(benchmark::State& state) { scrub(state, std::string(kSize, '\\')); }
void BM_ScrubAmpEntities(benchmark::State& state) { scrub(state, repeated("&amp;", kSize)); }
void BM_ScrubAmpEntitiesAmongText(benchmark::State& state) {
  std::string text = repeated("&amp;", kSize);
  // Letters, digits, '#', '%' and '\\' in the text: every form of every character can be
  // written somewhere in it, so no position is ruled out by what the text holds.
  text.insert(kSize / 2,
              " Error #4053 at 2026-12-13T15:02:11Z (100% of 789 retries): user trader1 not "
              "found; see https://h/x?q=a+b&r=%2F\\u0041 ");
  scrub(state, text);
}
void BM_ScrubHtmlPage(benchmark::State& state) { scrub(state, html_page()); }
void BM_ScrubEscapeSoup(benchmark::State& state) {
  constexpr std::string_view kAlphabet = "\\&%+#;xu0123456789abcdefABCDEF";
  std::mt19937 random(1);
  std::string text(kSize, ' ');
  for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
  scrub(state, text);
}
const std::string kRepetitive = std::string(63, 'a') + "b";
void BM_ScrubRepetitivePassword(benchmark::State& state) {
  scrub(state, std::string(kSize, 'a'), kRepetitive);
}
void BM_ScrubRepetitivePasswordAsJson(benchmark::State& state) {
  scrub(state, repeated("\\u0061", kSize), kRepetitive);
}

// 10 MiB of the password's first character: every one of them begins a reading of it.
void BM_ScrubFirstCharacterOfLongPassword(benchmark::State& state) {
  const std::string password = kv::scrub_texts::random_password(
      static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  const std::string first = password.substr(0, state.range(1) != 0 ? 3 : 1);
  scrub(state, repeated(first, 10 * kSize), password);
}

}  // namespace

// Each in a run of its own would show its own peak; in one run the peak only grows, so the
// heaviest case comes last.
BENCHMARK(BM_ScrubBackslashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubHtmlPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubRepetitivePassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubRepetitivePasswordAsJson)->Unit(benchmark::kMillisecond);
// Arguments: the password's length in characters, and 1 for CJK.
BENCHMARK(BM_ScrubFirstCharacterOfLongPassword)
    ->ArgNames({"chars", "cjk"})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({1280, 0})
    ->Args({1280, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubEscapeSoup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubAmpEntities)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubAmpEntitiesAmongText)->Unit(benchmark::kMillisecond);
