// The core's layers include only from themselves and the layers below them: a header of a higher
// layer pulled into a lower one (even for one error type) turns the layering into a knot.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(Layers, NoIncludeFromALayerAbove) {
  struct Layer {
    const char* name;
    std::set<std::string> may_include;
  };
  const Layer layers[] = {
      {"util", {"util"}},
      {"model", {"model", "util"}},
      {"config", {"config", "model", "util"}},
      {"order_log", {"order_log", "config", "model", "util"}},
      {"dxtrade", {"dxtrade", "config", "model", "util"}},
      {"ibkr", {"ibkr", "config", "model", "util"}},
  };
  const std::regex include(R"(^\s*#\s*include\s*"([^/"]+)/)");
  const fs::path src = fs::path(KV_SOURCE_DIR) / "core" / "src";
  for (const Layer& layer : layers) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src / layer.name)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_search(line, m, include) && !layer.may_include.contains(m[1].str()))
          ADD_FAILURE() << entry.path().string() << ":" << number << ": " << line;
      }
    }
    EXPECT_GT(files, 0u) << layer.name;
  }
}

}  // namespace
}  // namespace kv
