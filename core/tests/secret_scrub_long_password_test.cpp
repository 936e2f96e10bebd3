// The longest password the settings take (1,280 characters, ASCII or CJK) costs what a short one
// does: every start of a reading of it, and every table the search keeps, is paid from the same
// work budget. Scrubs of 10 MiB each, in child processes (scrub_cost.hpp); the bounds leave room
// for a slow, loaded machine running under the sanitizers.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "scrub_cost.hpp"

namespace kv {
namespace {

using namespace scrub_cost;

constexpr std::size_t kSize = 10 * kMiB;
// As generous as for any text of this size.
constexpr unsigned kSeconds = 12 * static_cast<unsigned>(kSize / kMiB) + 16;

using scrub_texts::random_password;

std::string_view first_character(std::string_view password, bool cjk) {
  return password.substr(0, cjk ? 3 : 1);
}

struct Scrub {
  std::string what;
  std::string password;
  std::string text;  // with the password in the middle
};

// Scrubs side by side, each in a child of its own; checks what every one must hold.
std::vector<Cost> run_side_by_side(const std::vector<Scrub>& runs) {
  std::vector<ScrubChild> children;
  for (const Scrub& run : runs)
    children.push_back(start_scrub(run.text, run.password, run.password, 2 * kSeconds));
  std::vector<Cost> costs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].what);
    const Cost cost = finish_scrub(children[i]);
    EXPECT_TRUE(cost.finished) << "died, or took over " << 2 * kSeconds << " s";
    std::printf("%s: %.2f s, peak grew %zu MiB\n", runs[i].what.c_str(), cost.seconds,
                cost.grew / kMiB);
    if (cost.finished) {
      EXPECT_FALSE(cost.password_left);
      EXPECT_TRUE(cost.masked);
      EXPECT_LT(cost.seconds, kSeconds);
      EXPECT_LT(cost.grew, 3 * kSize + 4 * kMiB) << cost.grew / kMiB << " MiB";
    }
    costs.push_back(cost);
  }
  return costs;
}

std::string with_password(std::string text, std::string_view password) {
  text.insert(text.size() / 2, password);
  return text;
}

// A text of the password's first character alone starts a reading at every character: the
// longest password must cost about what a short one with that first character does. Measured
// side by side, so a loaded machine slows both; a cost that grows with the password's length
// (seven times and more for 1,280 characters) shows here.
TEST(SecretScrubLongPassword, ItsFirstCharacterRepeatedCostsWhatItDoesForAShortOne) {
  std::vector<Scrub> runs;
  for (const bool cjk : {false, true}) {
    for (const std::size_t chars : {std::size_t{16}, std::size_t{1280}}) {
      const std::string password = random_password(chars, cjk);
      runs.push_back(
          {std::string(cjk ? "CJK" : "ASCII") + ", " + std::to_string(chars) + " characters",
           password, with_password(repeated(first_character(password, cjk), kSize), password)});
    }
  }
  const std::vector<Cost> costs = run_side_by_side(runs);
  for (std::size_t i = 0; i + 1 < costs.size(); i += 2) {
    if (!costs[i].finished || !costs[i + 1].finished) continue;
    SCOPED_TRACE(runs[i + 1].what);
    EXPECT_LT(costs[i + 1].seconds, 2.5 * costs[i].seconds + 0.5)
        << costs[i + 1].seconds << " s against " << costs[i].seconds << " s";
  }
}

// The texts that cost most with any password, under the longest one, ASCII and CJK side by side.
TEST(SecretScrubLongPassword, TheCostliestTextsStayWithinTheBound) {
  struct Shape {
    const char* name;
    std::string (*make)(std::string_view first);
    // The password to use: the one given, or one made to be slow from it.
    std::string (*password)(const std::string& given, std::string_view first);
  };
  const auto as_given = [](const std::string& given, std::string_view) { return given; };
  const Shape shapes[] = {
      {"backslashes", [](std::string_view) { return std::string(kSize, '\\'); }, as_given},
      {"&amp; repeated", [](std::string_view) { return repeated("&amp;", kSize); }, as_given},
      {"random escape starts, digits and hex letters",
       [](std::string_view) { return escape_soup(kSize); }, as_given},
      // Every start reads up to the whole password.
      {"the first character repeated, under a password of it and one other",
       [](std::string_view first) { return repeated(first, kSize); },
       [](const std::string& given, std::string_view first) {
         std::string password;
         while (password.size() + first.size() < given.size()) password += first;
         return password + "!";
       }},
  };
  for (const Shape& shape : shapes) {
    std::vector<Scrub> runs;
    for (const bool cjk : {false, true}) {
      const std::string given = random_password(1280, cjk);
      const std::string_view first = first_character(given, cjk);
      std::string password = shape.password(given, first);
      std::string text = with_password(shape.make(first), password);
      runs.push_back({std::string(shape.name) + ", " + (cjk ? "CJK" : "ASCII"), std::move(password),
                      std::move(text)});
    }
    run_side_by_side(runs);
  }
}

}  // namespace
}  // namespace kv
