#pragma once
// Overwriting secrets before their memory is released.

#include <string.h>

#include <string>

namespace kv {

// Zeroes the whole buffer of `text` (also what a short-string buffer kept from earlier contents),
// then empties it.
inline void wipe_secret(std::string& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// A text that wipes itself when it goes away or is moved from.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  SecretString(const SecretString&) = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
    wipe_secret(other.text_);
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe_secret(text_);
      text_ = std::move(other.text_);
      wipe_secret(other.text_);
    }
    return *this;
  }
  ~SecretString() { wipe_secret(text_); }

  const std::string& str() const { return text_; }
  std::string& str() { return text_; }

 private:
  std::string text_;
};

}  // namespace kv
