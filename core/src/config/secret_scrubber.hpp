#pragma once
// The password hidden in what a DXtrade session reports: the errors and texts its operations
// return, and the lines their threads write, all of which can quote a server's reply.

#include <string>
#include <string_view>
#include <type_traits>

#include "config/secret_wipe.hpp"
#include "model/error.hpp"
#include "util/line_scrub.hpp"

namespace kv {

class SecretScrubber final : public LineScrubber {
 public:
  // Hides nothing.
  SecretScrubber() = default;
  // Copied straight into wiping storage: no plain copy of the secret is left behind.
  explicit SecretScrubber(std::string_view secret) { secret_.str().assign(secret); }

  // `text` with every form of the secret replaced by "****" (util/secret_scrub.hpp).
  std::string scrub(std::string_view text) const override;
  CoreError scrub(CoreError error) const;

  // `result` with its error scrubbed, and its value too when that is a text (a reply body).
  template <class T>
  Result<T> scrub_result(Result<T> result) const {
    if (!result) return std::unexpected(scrub(std::move(result.error())));
    if constexpr (std::is_same_v<T, std::string>) *result = scrub(std::string_view(*result));
    return result;
  }

 private:
  SecretString secret_;
};

}  // namespace kv
