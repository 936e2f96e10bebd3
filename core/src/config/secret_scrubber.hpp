#pragma once
// The password hidden in what a connect reports: its errors and the lines its thread writes.

#include <string>
#include <string_view>

#include "config/secret_wipe.hpp"
#include "model/error.hpp"
#include "util/line_scrub.hpp"

namespace kv {

class SecretScrubber final : public LineScrubber {
 public:
  SecretScrubber() = default;
  explicit SecretScrubber(std::string_view secret) : secret_(std::string(secret)) {}

  // `text` with every form of the secret replaced by "****" (util/secret_scrub.hpp).
  std::string scrub(std::string_view text) const override;
  CoreError scrub(CoreError error) const;

 private:
  SecretString secret_;
};

}  // namespace kv
