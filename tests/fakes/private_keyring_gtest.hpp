#pragma once
// Included by every test program that writes to the secret store: before any test runs, the
// program refuses to go on outside the private keyring session (see private_keyring.hpp).

#include <gtest/gtest.h>

#include "private_keyring.hpp"

namespace kv::fake {

class PrivateKeyringOnly : public testing::Environment {
 public:
  // A fatal failure here keeps every test of the program from running.
  void SetUp() override {
    if (auto refusal = private_keyring_refusal()) GTEST_FAIL() << *refusal;
  }
};

inline testing::Environment* const kPrivateKeyringOnly =
    testing::AddGlobalTestEnvironment(new PrivateKeyringOnly);

}  // namespace kv::fake
