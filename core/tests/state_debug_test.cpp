// With KVTRADER_DEBUG set, every state rule writes its "[state]" lines.
#include <gtest/gtest.h>

#include "model/debug.hpp"
#include "state_sequence.hpp"

namespace kv {
namespace {

TEST(BrokerStateDebug, SequenceWritesItsStateLines) {
  ASSERT_TRUE(debug_enabled());
  BrokerState state;
  const std::string lines = state_sequence::capture_stderr([&] {
    state_sequence::run(state, [](bool ok, const char* what) { EXPECT_TRUE(ok) << what; });
  });
  EXPECT_EQ(lines, state_sequence::kDebugLines);
}

}  // namespace
}  // namespace kv
