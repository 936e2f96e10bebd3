// The main of every test program. Tests leave detached workers behind (push readers, stream
// threads, order loggers) that end on their own once their channel or socket is gone. A normal
// return from main would run the libraries' exit handlers (OpenSSL frees its locks) while such a
// worker may still be tearing down its TLS socket, so the program ends as the client itself does:
// output flushed, then _Exit. The leak check that the exit handlers would have run is run here,
// and so is the removal of the throw-away folders kept until the end (temp_dir.hpp).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "temp_dir.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_LSAN 1
#endif

#ifdef KV_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int status = RUN_ALL_TESTS();
#ifdef KV_TEST_LSAN
  if (__lsan_do_recoverable_leak_check() != 0) status = 1;
#endif
  kv::test::remove_temp_dirs_until_exit();
  std::fflush(nullptr);
  std::_Exit(status);
}
