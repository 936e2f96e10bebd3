// With KVTRADER_DEBUG set, every state rule writes its "[state]" lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/secret_scrubber.hpp"
#include "echo_replies.hpp"
#include "model/debug.hpp"
#include "state_sequence.hpp"

namespace kv {
namespace {

// Needs KVTRADER_DEBUG to be set. The captured stderr must equal kDebugLines byte for byte, so any
// change to a "[state]" line breaks this test.
TEST(BrokerStateDebug, SequenceWritesItsStateLines) {
  ASSERT_TRUE(debug_enabled());
  BrokerState state;
  const std::string lines = state_sequence::capture_stderr([&] {
    state_sequence::run(state, [](bool ok, const char* what) { EXPECT_TRUE(ok) << what; });
  });
  EXPECT_EQ(lines, state_sequence::kDebugLines);
}

// The lines quote pushed texts, which a server may fill with what the login sent. A state given
// the connect's scrubber hides the password in them, on whatever thread it is applied; a state
// without one writes them as they are.
TEST(BrokerStateDebug, PushedTextsInTheLinesPassTheStatesScrubber) {
  using E = BrokerEvent;
  // Each carrier brings the text into the state through a different event kind that quotes it in
  // its debug line.
  struct Carrier {
    const char* name;
    std::function<BrokerEvent(const std::string&)> event;
  };
  const std::vector<Carrier> carriers = {
      {"an instrument's symbol and fields",
       [](const std::string& text) {
         Instrument i = state_sequence::instrument("1", text);
         // The text goes into both the symbol and an additional field value, so both parts of the
         // INSTRUMENT line are exercised.
         i.additionalFields = TextMap{{"note", text}};
         return E::Instruments{{i}};
       }},
      {"a quote's symbol",
       [](const std::string& text) { return E::PriceUpdate{state_sequence::quote(text)}; }},
      {"an account switched to", [](const std::string& text) { return E::AccountSwitched{text}; }},
      {"locate destinations",
       [](const std::string& text) {
         return E::ShortLocateDestinations{{"D1", text}};
       }},
      {"a locate's symbol",
       [](const std::string& text) {
         ShortLocateRequest r = state_sequence::locate("r1", ShortLocateStatus::Quoted);
         r.symbol = text;
         return E::ShortLocateUpdate{r};
       }},
      {"a default route",
       [](const std::string& text) {
         // Here the text sits two levels deep in a nested map: account A1, then kind STOCK.
         return E::DefaultRoutes{{{"A1", {{"STOCK", text}}}}};
       }},
  };
  // A single shared, immutable scrubber serves every state the loops create.
  const auto scrubber = std::make_shared<const SecretScrubber>(fake::kEchoedPassword);
  // Every echoed form of the password is tried with every carrier.
  for (const fake::EchoForm& form : fake::echo_forms(fake::kEchoedPassword)) {
    for (const Carrier& carrier : carriers) {
      SCOPED_TRACE(std::string(carrier.name) + ", the password " + form.name);
      BrokerState scrubbed;
      scrubbed.line_scrubber = scrubber;
      const std::string hidden =
          state_sequence::capture_stderr([&] { scrubbed.apply(carrier.event(form.text)); });
      // These three checks together require that a line was written, that the mask appears in it,
      // and that no form of the password survives anywhere.
      EXPECT_NE(hidden.find("[state] "), std::string::npos) << hidden;
      EXPECT_NE(hidden.find("****"), std::string::npos) << hidden;
      EXPECT_EQ(fake::leaked_echoed_password(hidden), "") << hidden;

      BrokerState plain;
      const std::string shown =
          state_sequence::capture_stderr([&] { plain.apply(carrier.event(form.text)); });
      // The unscrubbed run has to leak the password. That proves the carrier really puts the form
      // into a line, so the scrubbed checks above are not passing vacuously.
      EXPECT_NE(fake::leaked_echoed_password(shown), "") << shown;
      EXPECT_EQ(shown.find("****"), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace kv
